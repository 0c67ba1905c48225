// ISpliceMap: what an edit's reading side tells its splicing compressor about
// where each byte of the new data came from in the old archive.
#pragma once

// One compressed block of the old archive, as its decompressor decoded it.
// "Data" offsets count uncompressed bytes of the old archive's data from its
// start (all members or streams together); "bit" offsets count bits of the
// old archive file (bit 0 is the lowest bit of byte 0).
struct TSpliceBlock
{
    long long dataStart = 0;     // first uncompressed byte
    long long dataLength = 0;    // uncompressed bytes, > 0
    long long bitStart = 0;      // first bit of the block (its header)
    long long bitEnd = 0;        // first bit after it
    unsigned history = 0;        // bytes before dataStart that decoding the block reads (deflate window)
    unsigned blockCrc = 0;       // bzip2: the CRC in the block's header; xz: 0
    unsigned spanCrc = 0;        // CRC-32 of file bytes bitStart/8 .. (bitEnd+7)/8-1 as they were decoded
    long long unpaddedSize = 0;  // xz: header, compressed data and check, without padding
    int detail = 0;              // bzip2: the stream's block-size digit; xz: the check id; gzip: 0
};

// A run of the new data that is a run of the old data: length bytes at new
// offset outStart are the old data's bytes at inStart.
struct TSpliceRange
{
    long long outStart = 0;
    long long inStart = 0;
    long long length = 0;
};

// The decompressor reports blocks, the tar filter reports the runs it
// delivered, both on the reading thread and in data order; the splicing
// compressor asks on its own thread. Every reader report is made before the
// bytes it describes reach the next stream, so a writer that holds a byte
// can trust what the map says about it.
class ISpliceMap
{
public:
    // Where FindBlock found the data offset.
    enum EFind {
        findInBlock,  // block holds the reported block containing the offset
        findPassed,   // no reported block holds it and none ever will; block
                      // holds the next reported one (dataStart = next usable
                      // offset; LLONG_MAX when none follows)
        findUnknown   // not decoded yet: ask again later
    };

    virtual ~ISpliceMap() {}

    // --- the decompressor's side
    // A block whose every byte the decompressor delivered through Read.
    virtual void AddBlock(const TSpliceBlock& block) = 0;
    // A format detail known before any data: the xz check id or the bzip2
    // block-size digit of the first stream. Called at most once, before the
    // first byte is delivered.
    virtual void SetStreamDetail(int detail) = 0;
    // The decompressor reached the end of its data: no more blocks come.
    virtual void EndOfBlocks() = 0;
    // A block the decompressor does not report (some of its bytes went by
    // in Skip): never copied, only counted. A map that keeps no counts
    // ignores it.
    virtual void BlockPassed() {}

    // --- the tar filter's side
    // length bytes delivered at new offset outStart came from old offset inStart.
    virtual void AddKept(long long outStart, long long inStart, long long length) = 0;

    // --- the splicing compressor's side
    // The run holding new offset out; false when no run holds it, with
    // nextStart set to the start of the next run (LLONG_MAX when none).
    virtual bool FindRange(long long out, TSpliceRange& range, long long& nextStart) = 0;
    virtual EFind FindBlock(long long data, TSpliceBlock& block) = 0;
    // The detail given to SetStreamDetail, or fallback when none was given.
    virtual int StreamDetail(int fallback) = 0;
    // Runs ending at or before new offset out (except the last run, which
    // may still grow) and blocks ending at or before old offset data are no
    // longer needed.
    virtual void Release(long long out, long long data) = 0;
    // A reported block was copied. A map that keeps no counts ignores it.
    virtual void BlockCopied() {}
};
