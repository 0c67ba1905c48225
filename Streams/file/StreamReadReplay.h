// CStreamReadReplay: a read stream that looks at its source's first bytes, then gives them again.
#pragma once

#include <atomic>

#include "StreamReadBase.h"

// A source that cannot be rewound (a pipe) must still be looked at before
// the decoder for it is chosen: ReadHead reads up to headLimit bytes and
// keeps them; Read then gives those bytes first and reads on from the
// source. Every byte delivered is counted, for a progress meter.
class CStreamReadReplay : public CStreamReadBase
{
public:
    enum { headLimit = 512 };

    explicit CStreamReadReplay(IStreamRead& source);  // not owned
    ~CStreamReadReplay() override;

    // Reads until headLimit bytes are kept or the source ends; false when
    // the source failed (its error in GetReadError).
    bool ReadHead();
    const unsigned char* Head() const { return head; }
    int HeadLength() const { return headLength; }

    bool Read(void* buffer, int& length) override;
    const std::atomic<long long>& BytesRead() const { return bytesRead; }

private:
    IStreamRead& source;
    unsigned char head[headLimit];
    int headLength = 0;
    int replayed = 0;  // bytes of head Read has given
    std::atomic<long long> bytesRead{0};
};
