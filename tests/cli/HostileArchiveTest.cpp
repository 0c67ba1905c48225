// Malformed archives of every kind, under each compressor, deleted from and
// updated: zotar always ends, without a crash, a hang or a runaway memory
// use, either with a read error and the archive byte for byte unchanged or
// with a result that GNU tar lists as the original minus the named member.
#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

#include "CliTest.h"
#include "FaultHelpers.h"

namespace cli {
namespace {

const size_t kBlock = 512;
const char* const kVictim = "victim.txt";

// --- tar blocks

void PutField(std::string& h, size_t offset, const std::string& bytes)
{
    h.replace(offset, bytes.size(), bytes);
}

void SetChecksum(std::string& h)
{
    PutField(h, 148, std::string(8, ' '));
    unsigned sum = 0;
    for (unsigned char c : h)
        sum += c;
    char text[8];
    std::snprintf(text, sizeof text, "%06o", sum);
    PutField(h, 148, std::string(text, 6) + '\0' + ' ');
}

std::string Octal(unsigned long long value, int digits)
{
    char text[32];
    std::snprintf(text, sizeof text, "%0*llo", digits, value);
    return text;
}

// A size field in the base-256 form: 0x80 and then eleven bytes, big-endian.
std::string Base256(unsigned long long value)
{
    std::string field(12, '\0');
    field[0] = static_cast<char>(0x80);
    for (int i = 11; i >= 4; i--, value >>= 8)
        field[i] = static_cast<char>(value & 0xff);
    return field;
}

// A header in the old GNU form, with a correct checksum. `magic` is the
// GNU "ustar  " or the POSIX "ustar\0" "00".
std::string Header(const std::string& name, unsigned long long size, char type = '0',
                   const std::string& magic = std::string("ustar  \0", 8))
{
    std::string h(kBlock, '\0');
    PutField(h, 0, name.substr(0, 100));
    PutField(h, 100, "0000644");
    PutField(h, 108, "0001750");
    PutField(h, 116, "0001750");
    PutField(h, 124, Octal(size, 11));
    PutField(h, 136, "14536417120");  // 2023-06-01
    h[156] = type;
    PutField(h, 257, magic);
    PutField(h, 265, "user");
    PutField(h, 297, "group");
    SetChecksum(h);
    return h;
}

// The same header with other bytes in its 12-byte size field.
std::string WithSizeField(std::string h, const std::string& field)
{
    PutField(h, 124, field.substr(0, 12) + std::string(12 - std::min<size_t>(field.size(), 12), '\0'));
    SetChecksum(h);
    return h;
}

std::string Padded(const std::string& data)
{
    return data + std::string((kBlock - data.size() % kBlock) % kBlock, '\0');
}

std::string Member(const std::string& name, const std::string& data, char type = '0')
{
    return Header(name, data.size(), type) + Padded(data);
}

std::string EndOfArchive() { return std::string(2 * kBlock, '\0'); }

// One pax record; its length counts itself.
std::string PaxRecord(const std::string& key, const std::string& value)
{
    size_t rest = key.size() + value.size() + 3;  // blank, '=', line feed
    size_t length = rest + 1;
    while (std::to_string(length).size() + rest != length)
        length = std::to_string(length).size() + rest;
    return std::to_string(length) + " " + key + "=" + value + "\n";
}

// An extension header ('L', 'K' or 'x') with its data.
std::string Extension(char type, const std::string& data)
{
    return Member(type == 'x' ? "PaxHeaders/x" : "././@LongLink", data, type);
}

// An old GNU sparse header: `segments` data pieces of one block each,
// 100000 bytes apart; the first four in the header, the rest in extension
// blocks of 21 each. The returned blocks end with the member's data.
std::string SparseMember(const std::string& name, int segments)
{
    auto entry = [](int i) { return Octal(i * 100000ULL, 11) + '\0' + Octal(kBlock, 11) + '\0'; };
    std::string h = Header(name, segments * kBlock, 'S');
    for (int i = 0; i < std::min(segments, 4); i++)
        PutField(h, 386 + 24 * i, entry(i));
    h[482] = segments > 4 ? 1 : 0;
    PutField(h, 483, Octal((segments - 1) * 100000ULL + kBlock, 11));
    SetChecksum(h);
    std::string blocks = h;
    for (int first = 4; first < segments; first += 21) {
        std::string ext(kBlock, '\0');
        for (int i = first; i < std::min(segments, first + 21); i++)
            PutField(ext, 24 * (i - first), entry(i));
        ext[504] = first + 21 < segments ? 1 : 0;
        blocks += ext;
    }
    for (int i = 0; i < segments; i++)
        blocks += std::string(kBlock, static_cast<char>('A' + i % 26));
    return blocks;
}

// --- the archives

struct HostileCase
{
    enum EExpect
    {
        either,    // a read error or a correct result
        mustPass,  // a well-formed archive
        mustFail,  // the tar stream ends inside a member
    };
    std::string label;
    std::string data;  // the uncompressed content
    EExpect expect = either;
};

std::vector<HostileCase> HostileCases()
{
    TestRandom random(77);
    const std::string dir = Member("dir/", "", '5');
    const std::string small = Member("dir/a.txt", "alpha\n");
    const std::string longName = std::string(40, 'n') + "/" + std::string(90, 'm');
    const std::string withL = Extension('L', longName + '\0') + Member(longName.substr(0, 100), "long\n");
    const std::string withPax = Extension('x', PaxRecord("path", "dir/pax name") + PaxRecord("size", "5")) +
                                Member("dir/pax", "pax!\n");
    const std::string victimData(700, 'v');
    const std::string victim = Member(kVictim, victimData);
    const std::string keepData = random.Bytes(1500);
    const std::string keep = Member("keep.bin", keepData);
    const std::string members[] = {dir, withL, withPax, victim, keep};
    std::string valid;
    std::vector<size_t> memberEnds{0};
    for (const std::string& m : members) {
        valid += m;
        memberEnds.push_back(valid.size());
    }
    const size_t lastMemberEnd = valid.size();
    valid += EndOfArchive();
    const std::string victimHeader = Header(kVictim, victimData.size());
    const std::string keepHeader = Header("keep.bin", keepData.size());
    const std::string before = dir + small;  // members before the damage
    const std::string victimBody = Padded(victimData);
    const std::string keepBody = Padded(keepData);
    const std::string zero(kBlock, '\0');
    const std::string text =
        "This is not a tar archive but a letter.\nDear reader, the quick brown fox jumps over the lazy dog.\n";

    std::vector<HostileCase> cases;
    auto add = [&](const std::string& label, const std::string& data) { cases.push_back({label, data}); };
    // Archives that announce more than they hold: nothing can make them whole.
    auto addCut = [&](const std::string& label, const std::string& data) {
        cases.push_back({label, data, HostileCase::mustFail});
    };

    cases.push_back({"well-formed archive", valid, HostileCase::mustPass});
    // Every block boundary and every middle of a block: inside a member
    // the cut is damage, between members (or in the end marker) it is not.
    for (size_t cut = 0; cut < valid.size(); cut += kBlock / 2) {
        bool between = cut >= lastMemberEnd || std::count(memberEnds.begin(), memberEnds.end(), cut) > 0;
        cases.push_back({"cut after " + std::to_string(cut) + " bytes", valid.substr(0, cut),
                         between ? HostileCase::either : HostileCase::mustFail});
    }

    // Size fields.
    for (const std::string* h : {&victimHeader, &keepHeader}) {
        std::string tail = h == &victimHeader ? victimBody + keep : keepBody;
        std::string which = h == &victimHeader ? " (dropped member)" : " (kept member)";
        std::string start = before + (h == &victimHeader ? "" : victim);
        add("size of garbage" + which, start + WithSizeField(*h, "zzzzzzzzzzz") + tail + EndOfArchive());
        add("size of blanks" + which, start + WithSizeField(*h, std::string(11, ' ')) + tail + EndOfArchive());
        add("size with trailing garbage" + which,
            start + WithSizeField(*h, "00000001x74") + tail + EndOfArchive());
        add("negative base-256 size" + which, start + WithSizeField(*h, std::string(12, '\xff')) + tail);
        addCut("base-256 size 2^62" + which, start + WithSizeField(*h, Base256(1ULL << 62)) + tail);
        addCut("base-256 size 2^63-1" + which, start + WithSizeField(*h, Base256(~0ULL >> 1)) + tail);
        add("base-256 size beyond 64 bits" + which,
            start + WithSizeField(*h, "\xbf" + std::string(11, '\xff')) + tail);
        addCut("octal size 8 GiB" + which, start + WithSizeField(*h, "77777777777") + tail);
    }

    // pax "size" records.
    addCut("pax size 2^62", before + Extension('x', PaxRecord("size", "4611686018427387904")) + victim + keep);
    for (const char* size : {"-1", "-9223372036854775808", "99999999999999999999999", "12abc", "0x10", " 5", ""}) {
        add(std::string("pax size '") + size + "' (dropped member)",
            before + Extension('x', PaxRecord("size", size)) + victim + keep + EndOfArchive());
        add(std::string("pax size '") + size + "' (kept member)",
            before + victim + Extension('x', PaxRecord("size", size)) + keep + EndOfArchive());
    }
    add("pax record of a huge length", before + Extension('x', "99999999999999999999 path=x\n") + victim + keep +
                                           EndOfArchive());
    add("pax records without line feeds", before + Extension('x', std::string(511, '9')) + victim + EndOfArchive());

    // Extension headers announcing more than there is.
    for (char type : {'L', 'K', 'x'}) {
        std::string t(1, type);
        for (int bits : {40, 62}) {
            addCut("'" + t + "' header of 2^" + std::to_string(bits) + " bytes",
                before + WithSizeField(Header("././@LongLink", 0, type), Base256(1ULL << bits)) +
                    random.Bytes(4 * kBlock) + victim + EndOfArchive());
        }
        addCut("'" + t + "' header of 8 GiB", before +
                                                WithSizeField(Header("././@LongLink", 0, type), "77777777777") +
                                                victim + keep + EndOfArchive());
        addCut("'" + t + "' header of 15 MiB cut short",
               before + Header("././@LongLink", 15 << 20, type) + std::string(8 * kBlock, 'a'));
        addCut("'" + t + "' header as the last block", before + Header("././@LongLink", 100, type));
        addCut("'" + t + "' header and data as the last blocks",
            before + Extension(type, type == 'x' ? PaxRecord("path", "p") : "name"));
        add("zero blocks after a '" + t + "' header", before + Header("././@LongLink", 100, type) + EndOfArchive());
        add("zero blocks after a '" + t + "' header and its data",
            before + Extension(type, type == 'x' ? PaxRecord("path", kVictim) : kVictim) + EndOfArchive() + keep +
                EndOfArchive());
        add("'" + t + "' header without data",
            before + Header("././@LongLink", 0, type) + Member("short", "x") + victim + EndOfArchive());
    }
    std::string paxChain;
    for (int i = 0; i < 2000; i++)
        paxChain += Extension('x', PaxRecord("comment", std::to_string(i)));
    add("2000 pax headers before one member", before + paxChain + victim + keep + EndOfArchive());
    std::string longChain;
    for (int i = 0; i < 17; i++)
        longChain += Extension('L', std::string(1 << 20, 'q'));
    add("17 long names of 1 MiB before one member", before + longChain + victim + EndOfArchive());

    // Long names without a NUL.
    add("'L' name of 512 bytes without NUL", before + Extension('L', std::string(512, 'n')) +
                                                 Member("short", "x") + victim + EndOfArchive());
    add("'L' name of 1000 bytes without NUL", before + Extension('L', std::string(1000, 'n')) +
                                                  Member("short", "x") + victim + EndOfArchive());
    {
        std::string h = Header(std::string(100, 'a'), 3, '0', std::string("ustar\0" "00", 8));
        PutField(h, 345, std::string(155, 'p'));
        SetChecksum(h);
        add("name and prefix filled without NUL", before + h + Padded("abc") + victim + EndOfArchive());
        addCut("name without NUL cut after its header", before + h);
    }

    // Old GNU sparse members.
    const std::string sparse = SparseMember("sparse.img", 30);
    const size_t sparseHead = 3 * kBlock;  // header and two extension blocks
    add("sparse member kept", before + sparse + victim + keep + EndOfArchive());
    add("sparse member dropped", before + SparseMember(kVictim, 30) + keep + EndOfArchive());
    addCut("sparse header cut after the header", before + sparse.substr(0, kBlock));
    addCut("sparse header cut after one extension block", before + sparse.substr(0, 2 * kBlock));
    addCut("sparse member cut in its data", before + sparse.substr(0, sparseHead + 3 * kBlock));
    addCut("dropped sparse member cut after one extension block",
           before + SparseMember(kVictim, 30).substr(0, 2 * kBlock));
    {
        std::string endless = sparse.substr(0, kBlock);
        std::string ext(kBlock, '\0');
        ext[504] = 1;
        for (int i = 0; i < 64; i++)
            endless += ext;
        addCut("sparse extension blocks that never end", before + endless);
    }

    // Not tar data at all.
    add("random bytes", random.Bytes(3000));
    add("random blocks", random.Bytes(8 * kBlock));
    add("a text file", text + text + text);
    std::string textBlock = text;
    textBlock.resize(kBlock, '.');
    add("a text of 512 bytes", textBlock);
    add("one byte", "x");

    // End-of-archive blocks only, and what may follow a valid end.
    add("one zero block", zero);
    add("two zero blocks", EndOfArchive());
    add("ten KiB of zeros", std::string(20 * kBlock, '\0'));
    add("valid archive followed by random bytes", valid + random.Bytes(3000));
    add("valid archive followed by random blocks", valid + random.Bytes(6 * kBlock));
    add("valid archive followed by text", valid + text);
    add("valid archive followed by a partial block", valid + std::string(100, 'z'));
    add("members then garbage without an end", before + victim + random.Bytes(5 * kBlock));
    add("zero block inside a member", before + victimHeader + zero + zero + keep + EndOfArchive());
    return cases;
}

// --- running them

struct TarListing
{
    int status;
    std::string lines;
};

class HostileArchive : public CliTest
{
protected:
    // GNU tar's verbose listing of a plain tar file; its complaints are not
    // part of it.
    TarListing TarList(const std::string& file)
    {
        auto r = testutil::Run("cd " + Quote(tmp.path()) + " && tar -tvf " + Quote(file) + " 2>/dev/null");
        return {r.status, r.out};
    }

    // Runs `op` on the case (in case.tar, and compressed by `c` in
    // `packed`); checks that zotar ended either with a read error and the
    // archive untouched or with a result that GNU tar reads as it reads the
    // original (`original`), less the named member and, for an update, with
    // tar's new member behind. Returns a short word for the summary.
    std::string Check(const HostileCase& hc, const TarListing& original, const Compressor& c,
                      const std::string& packed, const std::string& op)
    {
        SCOPED_TRACE(hc.label + ", " + c.label + ", " + op);
        Write("arc", packed);
        unlink(Path("arc.tmp").c_str());
        auto r = Zotar(std::string(c.zotarSwitch) + " " + op + " arc " + kVictim, HostileRunLimits());
        if (r.status == 1) {
            EXPECT_NE(hc.expect, HostileCase::mustPass) << r.output;
            EXPECT_EQ(r.output.rfind("Error reading input: ", 0), 0u) << r.output;
            EXPECT_EQ(r.output.find('\n'), std::string::npos) << "more than the one message: " << r.output;
            EXPECT_TRUE(Read("arc") == packed) << "a failed run changed the archive";
            EXPECT_FALSE(Exists("arc.tmp")) << "a failed edit left its temporary file";
            return "error";
        }
        if (r.status != 0) {
            ADD_FAILURE() << (r.status == kTimedOutStatus ? "zotar hung" : "zotar ended abnormally") << ", status "
                          << r.status << ": " << r.output;
            return "FAULT";
        }
        int failures = FailureCount();
        EXPECT_NE(hc.expect, HostileCase::mustFail) << "an archive that ends inside a member was taken as whole";
        Shell(std::string(c.decompress) + " arc > out.tar");
        TarListing result = TarList("out.tar");
        std::string kept = ListingWithout(original.lines, kVictim);
        // A delete names the name it found nothing of.
        const bool notFound = op == "-d" && kept == original.lines;
        EXPECT_EQ(r.output, notFound ? std::string("zotar: ") + kVictim + ": not found in archive\n" : "");
        // An empty tar stream is where an archive may start from, though
        // GNU tar calls it an error.
        int originalStatus = hc.data.empty() && op == "-u" ? 0 : original.status;
        bool victimSeen = kept != original.lines;
        EXPECT_EQ(result.lines, op == "-u" ? kept + newMember.lines : kept);
        // Damage may leave with the member it belonged to; otherwise the
        // result reads as well or as badly as the original.
        EXPECT_TRUE(result.status == originalStatus || (victimSeen && result.status == 0))
            << "the result reads differently, GNU tar status " << result.status << " instead of "
            << originalStatus;
        // Where GNU tar sees nothing to delete, nothing may go missing.
        if (op == "-d" && !victimSeen) {
            EXPECT_TRUE(Read("out.tar") == hc.data) << "a delete of nothing changed the tar stream";
        }
        return FailureCount() > failures ? "WRONG" : "ok";
    }

    static int FailureCount()
    {
        return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    }

    void SetUp() override
    {
        Write(kVictim, "the file on disk\n");
        Shell(std::string("touch -d '2023-06-02 10:00:00' ") + kVictim + " && tar -cf new.tar " + kVictim);
        newMember = TarList("new.tar");
        ASSERT_EQ(newMember.status, 0);
    }

    TarListing newMember;
};

// The builders above must make what they claim: GNU tar reads the
// well-formed archive and the one with a sparse member in full.
TEST_F(HostileArchive, BuildersMakeWhatTheyClaim)
{
    std::vector<HostileCase> cases = HostileCases();
    EXPECT_GE(cases.size(), 20u);
    int checked = 0;
    for (const HostileCase& hc : cases) {
        if (hc.expect == HostileCase::mustPass || hc.label == "sparse member kept") {
            Write("case.tar", hc.data);
            TarListing l = TarList("case.tar");
            EXPECT_EQ(l.status, 0) << hc.label;
            EXPECT_NE(l.lines.find(kVictim), std::string::npos) << hc.label << ":\n" << l.lines;
            checked++;
        }
    }
    EXPECT_EQ(checked, 2);
}

class HostileArchiveTable : public HostileArchive, public ::testing::WithParamInterface<const Compressor*>
{
};

TEST_P(HostileArchiveTable, EndsWithErrorOrCorrectResult)
{
    const Compressor& c = *GetParam();
    std::string summary;
    for (const HostileCase& hc : HostileCases()) {
        Write("case.tar", hc.data);
        const TarListing original = TarList("case.tar");
        Shell(std::string(c.compress) + " < case.tar > packed");
        const std::string packed = Read("packed");
        std::string d = Check(hc, original, c, packed, "-d");
        std::string u = Check(hc, original, c, packed, "-u");
        summary += "  " + hc.label + ": -d " + d + ", -u " + u + "\n";
    }
    if (HasFailure())
        std::printf("What zotar made of each case under %s:\n%s", c.label, summary.c_str());
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileArchiveTable,
                         ::testing::Values(&kGzip, &kBzip2, &kXz, &kGzipKeep, &kBzip2Keep, &kXzKeep),
                         [](const ::testing::TestParamInfo<const Compressor*>& info) {
                             return std::string(info.param->label);
                         });

}  // namespace
}  // namespace cli
