// CStreamReadFilterCount: passes reads through and counts the bytes taken.
#pragma once

#include <atomic>

#include "StreamReadFilterBase.h"

// Lets a filter above know the offset of every byte it takes from the
// stream below, however it reads (Read, ReadBlock or Skip).
class CStreamReadFilterCount : public CStreamReadFilterBase
{
public:
    CStreamReadFilterCount() {}
    ~CStreamReadFilterCount() override {}

    bool Read(void* buffer, int& length) override;
    bool ReadBlock(void* buffer, int count) override;
    bool Skip(long long count) override;
    EStreamError& GetReadError() override { return input->GetReadError(); }

    // Bytes taken from the stream below so far.
    long long Position() const { return position; }
    // Also keeps shared (not owned; null: none) at Position, for another
    // thread to read.
    void Publish(std::atomic<long long>* shared) { published = shared; }

private:
    void Add(long long count);

    long long position = 0;
    std::atomic<long long>* published = nullptr;
};
