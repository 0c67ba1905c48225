// The temporary file on a full device and under a file-size limit: exit 1,
// the system's text exactly, and the archive byte for byte as it was.
#include <algorithm>
#include <sys/statvfs.h>
#include <unistd.h>

#include "CliTest.h"
#include "FaultHelpers.h"

namespace cli {
namespace {

const long kPage = 4096;

long PageFloor(long bytes) { return bytes / kPage * kPage; }
long PageCeil(long bytes) { return (bytes + kPage - 1) / kPage * kPage; }

// A tmpfs of a given size on an empty directory, unmounted again however the
// test ends.
class TmpfsMount
{
public:
    TmpfsMount(const std::string& dir, long bytes) : dir(dir)
    {
        auto r = testutil::Run("mkdir -p " + Quote(dir) + " && mount -t tmpfs -o size=" + std::to_string(bytes) +
                               ",mode=0755 zotar-full " + Quote(dir) + " 2>&1");
        mounted = r.status == 0;
        message = r.out;
    }
    ~TmpfsMount()
    {
        if (mounted)
            (void)testutil::Run("umount " + Quote(dir) + " 2>/dev/null || umount -l " + Quote(dir));
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool Mounted() const { return mounted; }
    const std::string& Message() const { return message; }

private:
    std::string dir;
    bool mounted = false;
    std::string message;
};

class DiskFull : public CliTest
{
protected:
    // A tree whose archive is about `bytes` large under every compressor:
    // random data does not shrink. src/victim is the member to delete or
    // update.
    void MakeIncompressibleTree(size_t bytes)
    {
        Shell("mkdir -p src");
        TestRandom random(4242);
        Write("src/bulk", random.Bytes(bytes));
        Write("src/victim", "the member that goes\n");
        Write("src/after", "a member behind it\n");
    }

    static long FreeBytes(const std::string& path)
    {
        struct statvfs st;
        if (statvfs(path.c_str(), &st) != 0)
            return -1;
        return static_cast<long>(st.f_bavail) * static_cast<long>(st.f_frsize);
    }

    // Fills the device of `dir` with a file so that exactly `bytes` (a whole
    // number of pages) stay free.
    void LeaveFree(const std::string& dir, long bytes)
    {
        std::string filler = dir + "/filler";
        unlink(filler.c_str());
        long free = FreeBytes(dir);
        ASSERT_GE(free, bytes);
        testutil::WriteFile(filler, std::string(static_cast<size_t>(free - bytes), 'f'));
        ASSERT_EQ(FreeBytes(dir), bytes);
    }

    // What `op` makes of the archive, from a run on a copy outside the
    // small device.
    std::string NewArchive(const std::string& archive, const std::string& sw, const std::string& op)
    {
        Shell("cp " + Quote(archive) + " reference");
        auto r = Zotar(sw + " " + op + " reference src/victim");
        EXPECT_EQ(r.status, 0) << r.output;
        return Read("reference");
    }

    // Runs zotar with a file-size limit of `limitKiB`; SIGXFSZ is ignored so
    // that the write fails with EFBIG instead of ending the process.
    ZotarResult ZotarWithSizeLimit(long limitKiB, const std::string& args)
    {
        auto r = testutil::Run("cd " + Quote(tmp.path()) + " && bash -c " +
                               Quote("trap '' XFSZ; ulimit -f " + std::to_string(limitKiB) + " && exec " +
                                     ZOTAR_BINARY + " " + args) +
                               " 2>&1");
        return {r.status, r.out};
    }
};

// The device holds the archive and room for the new one; the free room is
// then cut so that the new archive stops fitting in its first page, in its
// middle, or only in its last page, the one of the compressor's final flush.
// With room for all of it the same run succeeds, which shows that the
// smaller rooms are what failed the others.
TEST_F(DiskFull, NoSpaceLeftOnTheDevice)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    MakeIncompressibleTree(700 * 1024);
    for (const Compressor* c : {&kGzip, &kBzip2, &kXz, &kGzipKeep, &kBzip2Keep, &kXzKeep}) {
        SCOPED_TRACE(c->label);
        const std::string sw = c->zotarSwitch;
        CliTest::MakeArchive("arc", *c);
        const std::string original = Read("arc");
        const std::string deleted = NewArchive("arc", sw, "-d");
        const std::string updated = NewArchive("arc", sw, "-u");
        const long largest = static_cast<long>(std::max(deleted.size(), updated.size()));

        const std::string device = Path("full-" + std::string(c->label));
        TmpfsMount mount(device, PageCeil(static_cast<long>(original.size())) + PageCeil(largest));
        if (!mount.Mounted())
            GTEST_SKIP() << "cannot mount a tmpfs: " << mount.Message();
        const std::string arc = device + "/arc";

        for (const std::string& op : {std::string("-d"), std::string("-u")}) {
            const std::string& expected = op == "-d" ? deleted : updated;
            const long size = static_cast<long>(expected.size());
            const struct
            {
                const char* where;
                long room;
            } rooms[] = {
                {"in the first block", 0},
                {"in the middle", PageFloor(size / 2)},
                {"in the final flush", PageFloor(size - 1)},
                {"nowhere", PageCeil(size)},
            };
            for (const auto& room : rooms) {
                SCOPED_TRACE(op + ", failing " + room.where + ", " + std::to_string(room.room) + " of " +
                             std::to_string(size) + " bytes free");
                unlink((arc + ".tmp").c_str());
                testutil::WriteFile(arc, original);
                LeaveFree(device, room.room);
                if (HasFatalFailure())
                    return;
                auto r = Zotar(sw + " " + op + " " + Quote(arc) + " src/victim");
                if (room.room >= size) {
                    EXPECT_EQ(r.status, 0) << r.output;
                    EXPECT_TRUE(testutil::ReadFile(arc) == expected) << "not the new archive";
                    continue;
                }
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.output, "Error writing output: No space left on device (28)");
                EXPECT_TRUE(testutil::ReadFile(arc) == original) << "the archive changed";
                EXPECT_FALSE(testutil::FileExists(arc + ".tmp")) << "a failed edit left its temporary file";
            }
        }
    }
}

// The same points under a file-size limit, for the compressors whose output
// comes in larger bursts than gzip's: bzip2 a whole block at a time.
TEST_F(DiskFull, FileSizeLimitUnderBzip2AndXz)
{
    MakeIncompressibleTree(1536 * 1024);
    for (const Compressor* c : {&kBzip2, &kXz, &kBzip2Keep, &kXzKeep}) {
        SCOPED_TRACE(c->label);
        const std::string sw = c->zotarSwitch;
        CliTest::MakeArchive("arc", *c);
        const std::string original = Read("arc");
        for (const std::string& op : {std::string("-d"), std::string("-u")}) {
            // The largest limit below the new archive's size fails only its
            // last writes.
            long newKiB = (static_cast<long>(NewArchive("arc", sw, op).size()) - 1) / 1024;
            for (long limitKiB : {0L, 2L, newKiB / 3, 2 * newKiB / 3, newKiB}) {
                SCOPED_TRACE(op + ", limit " + std::to_string(limitKiB) + " KiB");
                Shell("rm -f arc.tmp");
                auto r = ZotarWithSizeLimit(limitKiB, sw + " " + op + " arc src/victim");
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.output, "Error writing output: File too large (27)");
                EXPECT_TRUE(Read("arc") == original) << "the archive changed";
                EXPECT_FALSE(Exists("arc.tmp")) << "a failed edit left its temporary file";
            }
        }
    }
}

}  // namespace
}  // namespace cli
