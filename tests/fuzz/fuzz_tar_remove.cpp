// Fuzz target: the tar member-removal filter over arbitrary bytes, with
// fuzzer-chosen names, flags, input chunking and caller buffer sizes.
//
// Input layout (FuzzedDataProvider): from the end, a flags byte (bit 0
// stopAtEnd, bit 1 matchParents, bit 2 seekable input, bit 3 inject a read
// failure, bit 4 repair the checksum of every block that has a checksum
// field of digits, so that mutated headers get past the check), the name count (0..6), the schedule length (0..32) and its
// bytes, a filler selector, the fill byte and, with bit 3, the failure
// offset; from the front, the names (backslash-terminated strings), then
// the archive bytes.
//
// Besides the sanitizers, each input is checked against what the filter
// promises whatever it is fed:
// - every full output block is a block of the input at a block boundary,
//   in input order; a partial block ends an output that ended in error, or
//   is the input's own last partial block passed on behind the archive;
// - the output and the final error do not depend on how the input is
//   chunked or how large the caller's buffers are;
// - with stopAtEnd the output is a prefix of the output without it, and
//   where it stops short the output without it holds an end-of-archive block;
// - an output that ended cleanly passes a second time unchanged;
// - with no names and stopAtEnd clear the output is a prefix of the input,
//   all of its whole blocks or all of it when the end is clean;
// - matchParents only ever leaves out more whole blocks;
// - an edit is refused only with the refusal's message;
// - a buffer under 512 bytes fails with its fixed message and reads nothing.
#include "FuzzStreams.h"
#include "StreamFilterReadTarRemove.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <memory>
#include <string>

using namespace fuzzsupport;

namespace {

const int kBlock = CStreamFilterReadTarRemove::blockSize;
const long long kDifferentialLimit = 1 << 20;  // outputs kept for comparison up to this input size
const int kMaxRoom = 16384;                     // the largest buffer that BufferSize chooses

struct TConfig
{
    std::vector<std::string> names;
    bool stopAtEnd = false;
    bool matchParents = false;
    bool seekable = false;
    bool repairChecksums = false;
    std::vector<uint8_t> schedule;
    long long filler = 0;
    uint8_t fillByte = 0;
    long long failAt = INT64_MAX;
    std::vector<uint8_t> archive;  // its own heap block, so ASan sees overreads

    long long ArchiveSize() const { return static_cast<long long>(archive.size()); }
};

// Gives each whole block whose checksum field holds octal digits (blanks
// and NULs around them) the checksum of its bytes.
void RepairChecksums(std::vector<uint8_t>& archive)
{
    for (size_t at = 0; at + kBlock <= archive.size(); at += kBlock) {
        uint8_t* block = &archive[at];
        bool digits = false, field = true;
        for (int i = 148; i < 156; i++) {
            digits = digits || (block[i] >= '0' && block[i] <= '7');
            field = field && ((block[i] >= '0' && block[i] <= '7') || block[i] == ' ' || block[i] == 0);
        }
        if (!digits || !field)
            continue;
        unsigned sum = 8 * ' ';
        for (int i = 0; i < kBlock; i++)
            sum += i >= 148 && i < 156 ? 0 : block[i];
        snprintf(reinterpret_cast<char*>(block + 148), 8, "%06o", sum & 0777777);
        block[155] = ' ';
    }
}

TConfig ReadConfig(FuzzedDataProvider& fdp)
{
    TConfig c;
    uint8_t flags = fdp.ConsumeIntegral<uint8_t>();
    c.stopAtEnd = flags & 1;
    c.matchParents = flags & 2;
    c.seekable = flags & 4;
    c.repairChecksums = flags & 16;
    int nameCount = fdp.ConsumeIntegralInRange<int>(0, 6);
    int scheduleLength = fdp.ConsumeIntegralInRange<int>(0, 32);
    for (int i = 0; i < scheduleLength; i++)
        c.schedule.push_back(fdp.ConsumeIntegral<uint8_t>());
    // Filler makes every input slow, so it takes one of eight values that
    // the mutators' favourite fill bytes (0x00, 0xff) do not hit.
    uint8_t fillerSelector = fdp.ConsumeIntegral<uint8_t>();
    // Sizes around the 16 MiB that one member's extension data may take.
    static const long long fillerMiB[8] = {1, 2, 4, 8, 15, 16, 17, 24};
    if (fillerSelector >= 0xa0 && fillerSelector < 0xa8)
        c.filler = fillerMiB[fillerSelector - 0xa0] << 20;
    c.fillByte = fdp.ConsumeIntegral<uint8_t>();
    uint32_t failOffset = (flags & 8) ? fdp.ConsumeIntegral<uint32_t>() : 0;
    for (int i = 0; i < nameCount; i++)
        c.names.push_back(fdp.ConsumeRandomLengthString(255));
    c.archive = fdp.ConsumeRemainingBytes<uint8_t>();
    if (c.repairChecksums)
        RepairChecksums(c.archive);
    if (flags & 8)
        c.failAt = static_cast<long long>(failOffset) % (c.ArchiveSize() + c.filler + 1);
    return c;
}

// The caller's buffer size for the i-th Read: mostly the sizes that the
// archive operations use, sometimes odd ones, rarely too small.
int BufferSize(const std::vector<uint8_t>& schedule, size_t i)
{
    if (schedule.empty())
        return 16384;
    uint8_t s = schedule[(i + schedule.size() / 2) % schedule.size()];
    if (s == 0xff)
        return kBlock - 1;
    if (s == 0xfe)
        return 0;
    if (s < 64)
        return kBlock;
    if (s < 128)
        return 4096;
    if (s < 192)
        return 16384;
    return kBlock + (s - 192) * 257;
}

// Checks as the output comes that it is made of input blocks taken at block
// boundaries, in order, and leaves nothing behind.
class CBlockMatcher
{
public:
    explicit CBlockMatcher(const CFuzzMemoryStream& in) : input(in), inputBlocks(in.Total() / kBlock) {}

    void Feed(const uint8_t* p, int n)
    {
        while (n > 0) {
            int take = std::min(n, kBlock - pendingLength);
            memcpy(pending + pendingLength, p, static_cast<size_t>(take));
            pendingLength += take;
            p += take;
            n -= take;
            if (pendingLength == kBlock) {
                MatchWholeBlock();
                pendingLength = 0;
            }
        }
    }

    void Finish(bool clean)
    {
        if (pendingLength == 0)
            return;
        if (clean) {
            // Only the input's own last partial block, passed on behind
            // the archive's end.
            long long tail = input.Total() % kBlock;
            FUZZ_CHECK(pendingLength == tail);
            uint8_t block[kBlock];
            input.CopyOut(input.Total() - tail, tail, block);
            FUZZ_CHECK(memcmp(block, pending, static_cast<size_t>(tail)) == 0);
            return;
        }
        // The member's data ended early: what came must still start a
        // block of the input.
        uint8_t block[kBlock];
        for (long long b = nextBlock; b * kBlock < input.Total(); b++) {
            long long avail = std::min<long long>(kBlock, input.Total() - b * kBlock);
            if (avail < pendingLength)
                continue;
            input.CopyOut(b * kBlock, pendingLength, block);
            if (memcmp(block, pending, static_cast<size_t>(pendingLength)) == 0)
                return;
        }
        FUZZ_CHECK(!"a partial output block is no part of the input");
    }

private:
    void MatchWholeBlock()
    {
        uint8_t block[kBlock];
        while (nextBlock < inputBlocks) {
            input.CopyOut(nextBlock * kBlock, kBlock, block);
            nextBlock++;
            if (memcmp(block, pending, kBlock) == 0)
                return;
        }
        FUZZ_CHECK(!"an output block is no input block");
    }

    const CFuzzMemoryStream& input;
    long long inputBlocks;
    long long nextBlock = 0;
    uint8_t pending[kBlock];
    int pendingLength = 0;
};

struct TRun
{
    std::vector<uint8_t> out;  // only when kept
    long long outLength = 0;
    EStreamError error;
    bool smallBuffer = false;  // stopped at a buffer under one block
    bool refused = false;      // stopped at a kept hard link to a dropped member

    bool Clean() const { return !smallBuffer && error.type == EStreamError::errNone; }
};

struct TRunOptions
{
    bool stopAtEnd;
    bool matchParents;
    bool useSchedule;  // chunk and size by the schedule, else whole requests of 16384
    bool keep;
    bool exactCase = false;  // names match members byte for byte only
};

TRun RunFilter(const TConfig& c, FnStringCollection& nameSet, const TRunOptions& o)
{
    std::vector<uint8_t> chunks;
    if (o.useSchedule && c.filler == 0)
        chunks = c.schedule;  // a filler read in one-byte pieces would take too long
    CFuzzMemoryStream input(c.archive.data(), c.archive.size(), chunks);
    input.SetFiller(c.filler, c.fillByte);
    input.SetFailAt(c.failAt);
    input.SetSeekable(c.seekable);
    CMemberNameMatcher names(nameSet, CMemberNameMatcher::matchAnyCase, o.matchParents, ".", false,
                             o.exactCase ? CMemberNameMatcher::caseExact : CMemberNameMatcher::caseAuto);
    CStreamFilterReadTarRemove filter(&input, names, o.stopAtEnd);
    CBlockMatcher matcher(input);
    static const std::vector<uint8_t> noSchedule;

    // Each request's room ends where the allocation ends, so that ASan sees
    // a write past it.
    std::unique_ptr<uint8_t[]> storage(new uint8_t[kMaxRoom]);

    TRun run;
    int emptyInARow = 0;
    for (size_t call = 0;; call++) {
        int room = BufferSize(o.useSchedule ? c.schedule : noSchedule, call);
        uint8_t* buffer = storage.get() + (kMaxRoom - room);
        int length = room;
        long long before = input.Position();
        bool ok = filter.Read(buffer, length);
        if (room < kBlock) {
            FUZZ_CHECK(!ok);
            FUZZ_CHECK(filter.GetReadError().type == EStreamError::errStream);
            FUZZ_CHECK(strcmp(filter.GetReadError().message.str(),
                              "ReadTarRemove::Read() requires buffer of at least 512 bytes") == 0);
            FUZZ_CHECK(input.Position() == before);
            run.smallBuffer = true;
            break;
        }
        if (!ok) {
            run.error = filter.GetReadError();
            run.refused = filter.EditRefused();
            break;
        }
        FUZZ_CHECK(length >= 0 && length <= room);
        // An empty delivery is allowed only as the echo of an empty input
        // read, which the input never gives twice in a row.
        emptyInARow = length == 0 ? emptyInARow + 1 : 0;
        FUZZ_CHECK(emptyInARow <= 2);
        matcher.Feed(buffer, length);
        run.outLength += length;
        FUZZ_CHECK(run.outLength <= input.Total());
        if (o.keep)
            run.out.insert(run.out.end(), buffer, buffer + length);
    }
    if (!run.smallBuffer)
        matcher.Finish(run.Clean());
    if (run.error.type == EStreamError::errOS) {
        // Only the injected failure can bring an OS error, and it is passed on as it came.
        FUZZ_CHECK(c.failAt != INT64_MAX);
        FUZZ_CHECK(run.error.code == CFuzzMemoryStream::failCode);
        FUZZ_CHECK(strcmp(run.error.message.str(), CFuzzMemoryStream::failMessage) == 0);
    }
    if (run.error.type == EStreamError::errStream)
        FUZZ_CHECK(run.error.message.length() > 0);
    if (run.refused) {
        FUZZ_CHECK(run.error.type == EStreamError::errStream);
        FUZZ_CHECK(strncmp(run.error.message.str(), "zotar: cannot remove ", 21) == 0);
        FUZZ_CHECK(run.error.message[run.error.message.length() - 1] == '\n');
    }
    return run;
}

// True when a's blocks are b's blocks with some left out, both ending in
// the same partial block (the input's last, passed on behind the archive).
bool IsBlockSubsequence(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    const size_t tail = a.size() % kBlock;
    if (b.size() % kBlock != tail || !std::equal(a.end() - tail, a.end(), b.end() - tail))
        return false;
    size_t j = 0;
    for (size_t i = 0; i + kBlock <= a.size(); i += kBlock) {
        while (j + kBlock <= b.size() && memcmp(&a[i], &b[j], kBlock) != 0)
            j += kBlock;
        if (j + kBlock > b.size())
            return false;
        j += kBlock;
    }
    return true;
}

bool IsEndBlock(const uint8_t* block)
{
    for (int i = 0; i < 500; i++)
        if (block[i] != 0)
            return false;
    return true;
}

void CheckStopAtEnd(const TRun& stopping, const TRun& going)
{
    FUZZ_CHECK(IsPrefix(stopping.out, going.out));
    if (!stopping.Clean()) {
        // It failed before any end-of-archive block: so does the other.
        FUZZ_CHECK(stopping.out == going.out);
        FUZZ_CHECK(SameError(stopping.error, going.error));
        return;
    }
    if (stopping.out.size() == going.out.size()) {
        FUZZ_CHECK(going.Clean());
        return;
    }
    FUZZ_CHECK(stopping.out.size() % kBlock == 0);
    FUZZ_CHECK(going.out.size() >= stopping.out.size() + kBlock);
    FUZZ_CHECK(IsEndBlock(&going.out[stopping.out.size()]));
}

void CheckNoNames(const TConfig& c, const TRun& run)
{
    std::vector<uint8_t> whole = c.archive;
    whole.resize(whole.size() + static_cast<size_t>(c.filler), c.fillByte);
    FUZZ_CHECK(IsPrefix(run.out, whole));
    FUZZ_CHECK(!run.refused);
    if (run.Clean())
        FUZZ_CHECK(run.out.size() == whole.size() / kBlock * kBlock || run.out.size() == whole.size());
}

void CheckMatchParents(const TConfig& c, const TRun& withParents, const TRun& without)
{
    if (c.names.empty()) {
        FUZZ_CHECK(withParents.out == without.out);
        FUZZ_CHECK(SameError(withParents.error, without.error));
        return;
    }
    // Leaving out a member or passing it on read the same blocks, unless a
    // seek jumps over what a read would run into, or a different set of
    // dropped members makes a hard link refuse the edit in one run.
    if (!c.seekable && c.failAt == INT64_MAX && !withParents.refused && !without.refused)
        FUZZ_CHECK(withParents.Clean() == without.Clean());
    if (withParents.Clean() && without.Clean())
        FUZZ_CHECK(IsBlockSubsequence(withParents.out, without.out));
}

// What came out whole is a sequence of kept members: a second pass with the
// same names, matching exactly, keeps all of it. (In any case it need not:
// a name whose exact match is gone takes the case twins that stayed.)
void CheckIdempotent(const TConfig& c, FnStringCollection& names, const TRun& first)
{
    TConfig again;
    again.archive = first.out;
    again.seekable = c.seekable;
    TRun second = RunFilter(again, names, {c.stopAtEnd, c.matchParents, false, true, true});
    FUZZ_CHECK(second.Clean());
    FUZZ_CHECK(second.out == first.out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    const TConfig c = ReadConfig(fdp);

    FnStringCollection names;
    for (const std::string& name : c.names)
        names.AddString(Estring(name.c_str()));

    bool keep = c.ArchiveSize() + c.filler <= kDifferentialLimit;
    TRun chosen = RunFilter(c, names, {c.stopAtEnd, c.matchParents, true, keep});
    if (!keep)
        return 0;

    TRun plain = RunFilter(c, names, {c.stopAtEnd, c.matchParents, false, true});
    if (chosen.smallBuffer) {
        FUZZ_CHECK(IsPrefix(chosen.out, plain.out));
    } else {
        FUZZ_CHECK(chosen.out == plain.out);
        FUZZ_CHECK(SameError(chosen.error, plain.error));
    }

    TRun flipped = RunFilter(c, names, {!c.stopAtEnd, c.matchParents, false, true});
    if (c.stopAtEnd)
        CheckStopAtEnd(plain, flipped);
    else
        CheckStopAtEnd(flipped, plain);

    TRun otherParents = RunFilter(c, names, {c.stopAtEnd, !c.matchParents, false, true});
    if (c.matchParents)
        CheckMatchParents(c, plain, otherParents);
    else
        CheckMatchParents(c, otherParents, plain);

    FnStringCollection noNames;
    CheckNoNames(c, RunFilter(c, noNames, {false, c.matchParents, false, true}));

    if (plain.Clean())
        CheckIdempotent(c, names, plain);
    return 0;
}
