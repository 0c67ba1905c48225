// CIndexCarrier: an archive index wrapped so that a format's readers pass
// over it, and found again from the end of the data.
#pragma once

#include <cstddef>
#include <vector>

#include "IndexReadResult.h"

// A carrier is a run of wrappers, each holding a chunk of payload: the
// index's bytes in chunks of at most ChunkLimit(), then one wrapper that
// holds the 16-byte trailer alone:
//      0  8  carrier length: bytes from the carrier's first byte to its end
//      8  8  magic 89 5A 54 45 0D 0A 1A 0A ("\x89ZTE\r\n\x1a\n")
// The last wrapper therefore has a fixed size, TailBytes(). A reader reads
// that many bytes from the end of the data, learns the carrier's length
// from them, reads exactly the carrier, and hands it to Read, which
// believes it only when the wrappers, the trailer, the index, its format
// and its stated position all check.
//
// A subclass says what one wrapper looks like (an empty gzip member, a zstd
// skippable frame, nothing at all); splitting, joining and the checks are
// here.
class CIndexCarrier
{
public:
    static constexpr unsigned char trailerMagic[8] = {0x89, 'Z', 'T', 'E', '\r', '\n', 0x1A, '\n'};
    static constexpr size_t trailerBytes = 16;
    // The most bytes a carrier may take; a trailer that states more is wrong.
    static constexpr long long maxCarrierBytes = 1LL << 30;

    virtual ~CIndexCarrier() {}
    CIndexCarrier(const CIndexCarrier&) = delete;
    CIndexCarrier& operator=(const CIndexCarrier&) = delete;

    // --- writing
    // Appends the carrier of index to out.
    void Build(const CArchiveIndex& index, std::vector<unsigned char>& out) const;

    // --- reading
    // Bytes to read from the end of the data to find the carrier's length.
    size_t TailBytes() const { return WrapperOverhead() + trailerBytes; }
    // The carrier's length from the last TailBytes() bytes of the data, in
    // which dataLength bytes are present in all; -1 when they are no
    // trailer of this carrier or state a length that cannot be.
    long long CarrierLength(const unsigned char* tail, size_t length, long long dataLength) const;
    // The index in carrier[0, length), which begins at carrierStart: an
    // offset in the archive file for a carrier outside the compressed data,
    // in the decoded data for one inside. Returns the index, or the first
    // rule that it or its carrier breaks.
    TIndexReadResult Read(const unsigned char* carrier, size_t length, long long carrierStart) const;

protected:
    explicit CIndexCarrier(size_t chunkLimit);

    // --- what a subclass defines
    // Bytes a wrapper adds to its chunk.
    virtual size_t WrapperOverhead() const = 0;
    // Appends a wrapper around data[0, length) to out.
    virtual void Wrap(const unsigned char* data, size_t length, std::vector<unsigned char>& out) const = 0;
    // The chunk of the wrapper at data[0, length): sets chunk and
    // chunkLength and returns the wrapper's size, or 0 when no wrapper of
    // this carrier begins there.
    virtual size_t Unwrap(const unsigned char* data, size_t length, const unsigned char*& chunk,
                          size_t& chunkLength) const = 0;
    // True when an index of this format may ride in this carrier.
    virtual bool Carries(EIndexFormat format) const = 0;
    // True when the carrier lies inside the compressed data, so that its
    // start is an offset in the decoded data (the index's tar length);
    // false when it lies in the file after them (the compressed length).
    virtual bool InsideData() const = 0;

private:
    size_t CarrierSize(size_t indexBytes) const;

    size_t chunkLimit;
};
