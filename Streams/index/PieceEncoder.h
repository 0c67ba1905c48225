// IPieceEncoder: what indexed archives need of a format: a piece that
// decodes on its own, the piece decoded again, and the carrier of the index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ArchiveIndex.h"
#include "IndexCarrier.h"
#include "PieceHead.h"

class IPieceEncoder
{
public:
    virtual ~IPieceEncoder() {}

    // Replaces out with data[0, length) (length > 0) compressed into one
    // piece that decodes on its own (a whole gzip member, a whole zstd
    // frame); dataCrc is the CRC-32 of the data. Called on worker threads,
    // several at once: it touches nothing of the encoder but constants.
    // False when the library failed.
    virtual bool Encode(const unsigned char* data, size_t length, uint32_t dataCrc,
                        std::vector<unsigned char>& out) const = 0;
    // Replaces out with the tarLength bytes the piece data[0, length)
    // decodes to, its own checks (CRC, size, checksum) passed. False when the
    // bytes are not exactly one such piece or do not decode to exactly
    // tarLength bytes. Called on any thread; touches nothing but constants.
    virtual bool Decode(const unsigned char* data, size_t length, size_t tarLength,
                        std::vector<unsigned char>& out) const = 0;
    // Sets head to the longest leading part of the piece piece[0, length)
    // (one that Decode accepted) which decodes to at most before tar bytes
    // and which this format can continue with fresh data (EncodeAfter).
    // A head may decode to nothing (tarLength 0: headers alone), when the
    // change lies in front of the first place the format can cut; the piece
    // is still encoded by EncodeAfter, which may encode an edit's piece
    // otherwise than Encode does. False, head untouched, when there is
    // none: a format whose pieces cannot be continued encodes a changed
    // piece whole.
    virtual bool Head(const unsigned char* piece, size_t length, size_t before, TPieceHead& head) const
    {
        (void)piece, (void)length, (void)before, (void)head;
        return false;
    }
    // Encode for a piece that begins with head, which decodes to
    // data[0, head.tarLength): head's bytes stay as they are where the
    // format can keep them, the piece is encoded whole where not; either
    // way out is one piece of data[0, length). Called as Encode is.
    virtual bool EncodeAfter(const TPieceHead& head, const unsigned char* data, size_t length, uint32_t dataCrc,
                             std::vector<unsigned char>& out) const
    {
        (void)head;
        return Encode(data, length, dataCrc, out);
    }
    // Least tar bytes a piece holds (all but the last, and but the halves
    // of a last run, see HalvesLastRun): larger pieces compress better, smaller ones
    // make an edit encode less afresh.
    virtual size_t PieceSize() const = 0;
    // Whether the run of tar bytes that ends in front of a copied piece or
    // at the tar's end, longer than half a piece and at most two, is cut in
    // two pieces of about its half, which workers encode side by side: the
    // run an edit encodes afresh is mostly such a run (most often a piece
    // less what the edit dropped), and it is all the edit waits for. Each
    // edit then cuts pieces no smaller than an eighth of PieceSize. A format that continues a piece behind its head (see
    // EncodeAfter) encodes its parts side by side itself, and says no.
    virtual bool HalvesLastRun() const { return true; }
    // The most a call of Encode for length bytes holds, output included.
    virtual uint64_t Memory(size_t length) const = 0;
    // The same for EncodeAfter, head aside.
    virtual uint64_t MemoryAfter(size_t length) const { return Memory(length); }
    // False when the level was refused; Encode then always fails.
    virtual bool LevelOk() const = 0;
    virtual EIndexFormat Format() const = 0;
    // The carrier that follows the pieces with the index.
    virtual const CIndexCarrier& Carrier() const = 0;
    // Turns the carrier's bytes into what the archive file holds. A format
    // whose carrier lies in the file beside the pieces (gzip's empty
    // members, zstd's skippable frames) keeps them as they are; one whose
    // carrier rides in the decoded data encodes them as a piece of their
    // own. False when the library failed.
    virtual bool WrapCarrier(std::vector<unsigned char>& carrier) const
    {
        (void)carrier;
        return true;
    }
};
