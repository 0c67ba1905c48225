// Shared setup of the end-to-end tests: a tree of files, archives of it
// made by GNU tar and the real compressors, and runs of the built zotar.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "common/TestUtil.h"

namespace cli {

using testutil::Quote;


// How one compressor writes and reads, and zotar's switch for its format.
struct Compressor
{
    const char* label;
    const char* zotarSwitch;  // "" for gzip
    const char* compress;     // reads stdin, writes stdout
    const char* decompress;
    const char* tool;         // the program that must be installed
};

inline const Compressor kGzip{"gzip", "", "gzip -6 -c", "gzip -dc", "gzip"};
inline const Compressor kBzip2{"bzip2", "-b", "bzip2 -c", "bzip2 -dc", "bzip2"};
inline const Compressor kXz{"xz", "-x", "xz -c", "xz -dc", "xz"};
// Parallel writers: pbzip2 with small blocks writes several bzip2 streams.
inline const Compressor kPigz{"pigz", "", "pigz -p 2 -c", "gzip -dc", "pigz"};
inline const Compressor kPbzip2{"pbzip2", "-b", "pbzip2 -p2 -b1 -c", "bzip2 -dc", "pbzip2"};
inline const Compressor kXzThreads{"xz-T2", "-x", "xz -T2 --block-size=65536 -c", "xz -dc", "xz"};
// The same formats edited with --keep-compressed (old blocks copied); xz in
// several blocks, so that there is something to copy.
inline const Compressor kGzipKeep{"gzip_keep", "--keep-compressed", "gzip -6 -c", "gzip -dc", "gzip"};
inline const Compressor kBzip2Keep{"bzip2_keep", "-b --keep-compressed", "bzip2 -c", "bzip2 -dc", "bzip2"};
inline const Compressor kXzKeep{"xz_keep", "-x --keep-compressed", "xz -T2 --block-size=65536 -c", "xz -dc", "xz"};

inline bool HaveTool(const std::string& tool)
{
    return testutil::Run("command -v " + tool + " >/dev/null 2>&1").status == 0;
}

struct ZotarResult
{
    int status;
    std::string output;  // standard output and standard error together
};

class CliTest : public ::testing::Test
{
protected:
    testutil::TempDir tmp;

    std::string Path(const std::string& name) const { return tmp / name; }

    // Runs zotar in the temporary directory with the given shell words.
    ZotarResult Zotar(const std::string& args, const std::string& prefix = "")
    {
        auto r = testutil::Run("cd " + Quote(tmp.path()) + " && " + prefix + " " + ZOTAR_BINARY + " " + args + " 2>&1");
        return {r.status, r.out};
    }

    // Runs a shell command in the temporary directory; fails the test when
    // it does not succeed.
    std::string Shell(const std::string& command)
    {
        auto r = testutil::Run("cd " + Quote(tmp.path()) + " && (" + command + ") 2>&1");
        EXPECT_EQ(r.status, 0) << command << "\n" << r.out;
        return r.out;
    }

    void Write(const std::string& name, const std::string& data) { testutil::WriteFile(Path(name), data); }
    std::string Read(const std::string& name) const { return testutil::ReadFile(Path(name)); }
    bool Exists(const std::string& name) const { return testutil::FileExists(Path(name)); }

    // A small tree under src/: files of edge sizes, nested directories, an
    // empty directory, a long name, a symlink, mixed-case names.
    void MakeTree()
    {
        Shell("mkdir -p src/dir/sub src/Other src/empty src/" + std::string(60, 'l') + "/" + std::string(60, 'm'));
        Write("src/a.txt", "alpha\n");
        Write("src/zero", "");
        Write("src/one", "1");
        Write("src/b511", std::string(511, 'b'));
        Write("src/b512", std::string(512, 'c'));
        Write("src/b513", std::string(513, 'd'));
        Write("src/dir/x", "x in dir\n");
        Write("src/dir/sub/y", "y in sub\n");
        Write("src/Other/Readme", "other\n");
        Write("src/" + std::string(60, 'l') + "/" + std::string(60, 'm') + "/long", "long name\n");
        std::string big;
        for (int i = 0; i < 40000; i++)
            big += std::to_string(i * 7919 % 100003) + (i % 13 ? " " : "\n");
        Write("src/big.txt", big);
        Shell("ln -s a.txt src/link && chmod 640 src/a.txt && touch -d '2020-01-02 03:04:05' src/dir/x");
    }

    // src/ packed by GNU tar in `format`, compressed into `archive`.
    void MakeArchive(const std::string& archive, const Compressor& c, const std::string& format = "gnu")
    {
        Shell("tar --format=" + format + " -cf - src | " + c.compress + " > " + Quote(archive));
    }

    // The verbose listing of an archive, as GNU tar gives it.
    std::string Listing(const std::string& archive, const Compressor& c)
    {
        return Shell(std::string(c.decompress) + " " + Quote(archive) + " | tar -tvf -");
    }

    std::string Decompressed(const std::string& archive, const Compressor& c)
    {
        return Shell(std::string(c.decompress) + " " + Quote(archive));
    }

    static mode_t Mode(const std::string& path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
};

// The lines of `listing` whose member name is not `name` and not below it
// (compared without regard to case, as zotar matches).
std::string ListingWithout(const std::string& listing, const std::string& name);

}  // namespace cli
