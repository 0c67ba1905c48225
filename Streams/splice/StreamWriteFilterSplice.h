// CStreamWriteFilterSplice: base of the compressors that copy the old
// archive's untouched blocks and compress only the data around a change.
#pragma once

#include <cstddef>
#include <vector>

#include "FileReadAt.h"
#include "SpliceMapInterface.h"
#include "StreamWriteFilterBase.h"

// What is written is the new data of an edit. The base decides, byte range
// by byte range, what becomes of it, from the map's runs (where a stretch of
// the new data stood in the old data) and blocks (the old archive's
// compressed blocks):
//
//   a block is copied when it starts where the stretch is, its whole
//   content lies inside the stretch, the bytes its decoding reads before it
//   (its history) lie inside the stretch too, it is smaller than the
//   buffer bound and the format accepts it (Copyable);
//   every other byte is compressed anew (Fresh), in order.
//
// The bytes of a candidate block are buffered until it can be decided.
// Every decision rests on facts that are final when it is made (a block's
// extent, a run that cannot grow any more), so the output does not depend
// on how far the reading thread happens to be ahead: a block not yet
// reported is waited for, unless the buffer already holds more of it than
// the bound (then it is too large to copy anyway) or the stretch ended
// inside it. Consecutive Fresh calls continue one compressed part; a format
// ends that part only when a Copy follows or at Finish.
//
// The base also holds what every format needs to copy: the old archive,
// opened a second time for reading at offsets, from which ReadSpan takes a
// block's bytes and checks them against the CRC-32 the reader computed
// while decoding them, so that a block is only ever copied as it was
// decoded.
class CStreamWriteFilterSplice : public CStreamWriteFilterBase
{
public:
    ~CStreamWriteFilterSplice() override {}

    // --- writing
    // True when the data was taken (and what could be decided was written);
    // false with the error record set.
    bool Write(const void* data, int count) override;
    // Decides the rest and finishes the format (Finish); output stays open.
    bool Close() override;
    // Drops what is buffered, decided or not: nothing more reaches output.
    // A format with work on other threads overrides it to end that too.
    void Abort() override;

protected:
    // --- construction
    // map and oldArchive: not owned. bound: the most bytes buffered for a
    // candidate block. history: bytes kept before the current position for
    // Recent.
    CStreamWriteFilterSplice(IStreamWrite* output, ISpliceMap& map, CFileReadAt& oldArchive, long long bound,
                             unsigned history);

    // --- the format's hooks; false with the error record set
    // Called once, before any other hook, when the first data or Close
    // comes: the reader has reported the stream's detail by then.
    virtual bool Start() = 0;
    virtual bool Fresh(const unsigned char* data, size_t length) = 0;
    virtual bool Copy(const TSpliceBlock& block, const unsigned char* data) = 0;
    virtual bool Copyable(const TSpliceBlock& block) = 0;
    virtual bool Finish() = 0;

    // --- for the formats
    // The decided bytes just before the current position, at most the
    // history given at construction; length receives their count.
    const unsigned char* Recent(unsigned& length) const;
    // Passes bytes to output (buffered); false with output's record.
    bool Emit(const void* data, size_t length);
    bool FlushEmitted();
    // Everything emitted goes to check as well (not owned; null: nowhere).
    void SetCheck(IStreamWrite* checkStream) { check = checkStream; }
    bool Failed(const EStreamError& why);
    // New bytes decided so far; all that were written once Finish runs.
    long long Decided() const { return decided; }
    // Reads the old file bytes that hold block, bitStart/8 to (bitEnd+7)/8
    // - 1, into Span(). False with the error record set: the read failed
    // (its errno), or the bytes are not those the reader decoded
    // ("Compression error").
    bool ReadSpan(const TSpliceBlock& block);
    const std::vector<unsigned char>& Span() const { return span; }

    // --- fresh stretches, for formats whose fresh pieces follow the
    // stretch's kind. Fresh data comes in stretches, each ended by a Copy or
    // by Finish. A stretch is a run once it reaches runBytes, or when it is
    // all of the new data (nothing was copied before its end); otherwise it
    // is a seam around a change, which such a format cuts into small pieces
    // that a later edit near the change can copy again. A stretch is held
    // here until its kind is known, which follows from the data alone.
    // Holds data; true when the stretch is a run, known from now on: the
    // format may take held bytes out as they come.
    bool HoldFresh(const unsigned char* data, size_t length, size_t runBytes);
    std::vector<unsigned char>& HeldFresh() { return held; }
    // The stretch under way is known to be a run: a format that needs no
    // piece boundaries of its own may take its data without holding it.
    bool InRun() const { return longStretch; }
    // The stretch ends (last: with the data): whether it is a run. What is
    // still held is the format's to compress and clear.
    bool EndStretch(bool last);

    ISpliceMap& map;  // not owned

private:
    bool StartOnce();
    bool Decide(bool closing);
    bool TakeFresh(long long end);
    bool TakeCopy(const TSpliceBlock& block);
    bool Pass(const void* data, size_t length);  // to output and check
    void Compact();

    const long long bound;
    const unsigned history;
    std::vector<unsigned char> pending;  // new data from decided - kept to received
    size_t head = 0;                     // index of the first undecided byte in pending
    long long decided = 0;               // new offset of the first undecided byte
    long long received = 0;              // new bytes written so far
    std::vector<unsigned char> emitted;  // output not yet passed on
    IStreamWrite* check = nullptr;       // not owned
    CFileReadAt& oldArchive;             // not owned
    std::vector<unsigned char> span;     // the old block ReadSpan read
    std::vector<unsigned char> held;     // the fresh stretch under way, until its kind is known
    bool longStretch = false;            // it has reached a run's size
    bool copiedAny = false;              // a block was copied
    bool started = false;
    bool failed = false;
    bool closed = false;
};
