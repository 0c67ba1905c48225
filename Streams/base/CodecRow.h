// TCodecRow: everything zotar knows of one archive format, in one record.
#pragma once

class CFileReadAt;
class CMemoryBudget;
class IMemberIndex;
class IPieceEncoder;
class ISpliceMap;
class IStreamRead;
class IStreamReadFilter;
class IStreamWrite;
class IStreamWriteFilter;

// Each format defines its row in its own folder (gzip/GzipCodec.cpp, ...)
// and CCodecTable lists the rows; the program reads detection, -b and -x,
// the level range, --help, --version and the chain of an edit from them,
// and names no format itself. A factory returns a new filter (the caller
// owns it) that never fails to be made: its failures show at its first
// Read or Write. threads: workers it may use (at least 1); budget: the
// memory its threads draw from (not owned; null: no limit).
struct TCodecRow
{
    // --- what the format is
    const char* name;     // as messages and --help say it: "gzip", ..., "plain tar"
    const char* article;  // "a" or "an": what a message puts before name
    char switchLetter;    // the switch that asks for it (-b, -x); 0: none
    // Whether an archive's first n bytes are this format; n is at most
    // CCodecTable::headSize, fewer only for a shorter file.
    bool (*recognise)(const unsigned char* head, int n);

    // --- compression levels; all three 0 for a format that has none
    int lowLevel;
    int highLevel;
    int defaultLevel;

    // --- the library that does the work, for --version; both null: none
    const char* library;
    const char* (*libraryVersion)();

    // --- factories
    // The reader; map: where it reports the old archive's compressed blocks
    // for an edit with --keep-compressed (null: nobody asks; always null for
    // a format without spliceWriter).
    IStreamReadFilter* (*reader)(IStreamRead* source, int threads, CMemoryBudget* budget, ISpliceMap* map);
    // The writer; level 0: defaultLevel. memberIndex: where a format that
    // keeps an index of the tar's members finds it (not owned; null: none).
    IStreamWriteFilter* (*writer)(IStreamWrite* target, int level, int threads, CMemoryBudget* budget,
                                  IMemberIndex* memberIndex);
    // The writer of --keep-compressed: copies from oldArchive what map shows
    // to be untouched and compresses the rest; level 0: the format's default
    // (bzip2: the old archive's own). Null for a format that cannot splice;
    // its edits recompress everything.
    IStreamWriteFilter* (*spliceWriter)(IStreamWrite* target, ISpliceMap& map, CFileReadAt& oldArchive, int level,
                                        int threads, CMemoryBudget* budget, IMemberIndex* memberIndex);
    // The member index its archives may keep behind the tar (see
    // IMemberIndex), new and owned by the caller; null for a format with none.
    IMemberIndex* (*memberIndex)();
    // What an indexed archive of the format is made of (see
    // CStreamWriteFilterIndexed): pieces that decode on their own and the
    // index's carrier, new and owned by the caller; level 0: defaultLevel;
    // threads: the workers one piece of an edit may use, as far as budget
    // (null: none) holds them. Null for a format that has no indexed form.
    IPieceEncoder* (*pieceEncoder)(int level, int threads, const CMemoryBudget* budget);

    bool HasLevels() const { return highLevel > 0; }
    // level, or the default for 0.
    int LevelOrDefault(int level) const { return level > 0 ? level : defaultLevel; }
    // Whether level (0: the default) lies in the format's range; any level
    // does for a format without levels, which has nothing to compress.
    bool LevelFits(int level) const { return !HasLevels() || level == 0 || (level >= lowLevel && level <= highLevel); }
};
