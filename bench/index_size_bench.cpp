// The size an archive index takes: a tar written as an indexed gzip and an
// indexed zstd archive, each index's bytes per member with its records
// stored and deflated, beside the archive's own size.
//
//   index_size_bench TAR OUTDIR [PLAIN.gz]   (writes OUTDIR/a.igz and OUTDIR/a.izst)
#include "IndexMemberList.h"
#include "IndexWriter.h"
#include "StreamFilterReadTarRemove.h"
#include "StreamReadFile.h"
#include "StreamWriteFile.h"
#include "StreamWriteFilterGzipIndexed.h"
#include "StreamWriteFilterZstdIndexed.h"

#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

long long FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The tar through the member filter into the indexed writer of format;
// false when a stream failed.
bool WriteIndexed(const std::string& tar, const std::string& out, EIndexFormat format, CArchiveIndex& index)
{
    CStreamReadFile input{Estring(tar.c_str())};
    FnStringCollection noNames;
    CStreamFilterReadTarRemove members(&input, noNames, false, false);
    CIndexMemberList list;
    members.SetMemberIndex(&list, 0);
    CStreamWriteFile file(Estring(out.c_str()), false);
    std::unique_ptr<CStreamWriteFilterIndexed> writer;
    if (format == EIndexFormat::gzip)
        writer = std::make_unique<CStreamWriteFilterGzipIndexed>(&file, 6, 2, nullptr, &list);
    else
        writer = std::make_unique<CStreamWriteFilterZstdIndexed>(&file, 3, 2, nullptr, &list);
    std::vector<char> buffer(1 << 16);
    for (int length = static_cast<int>(buffer.size()); members.Read(buffer.data(), length);
         length = static_cast<int>(buffer.size()))
        if (!writer->Write(buffer.data(), length))
            return false;
    if (members.GetReadError().Failed() || !writer->CloseAll())
        return false;
    index = writer->Index();
    return true;
}

// What the index took before it held a listing's fields and was deflated:
// 36 bytes of header, 40 per piece, 33 per member plus name and link.
size_t NamesOnlyBytes(const CArchiveIndex& index)
{
    size_t size = 36 + 40 * index.pieces.size() + 4;
    for (const TIndexMember& m : index.members)
        size += 33 + m.name.size() + m.linkTarget.size();
    return size;
}

void Report(const char* label, const std::string& path, const CArchiveIndex& index)
{
    std::vector<unsigned char> stored, deflated;
    CIndexWriter::Write(index, stored, EIndexCoding::stored);
    CIndexWriter::Write(index, deflated);
    const double members = index.members.empty() ? 1.0 : static_cast<double>(index.members.size());
    const long long carrier = FileSize(path) - index.compressedLength;
    printf("%s: %lld bytes, %zu pieces, %zu members; index per member: names only %.1f, stored %.1f, "
           "deflated %.1f; carrier %lld bytes\n",
           label, FileSize(path), index.pieces.size(), index.members.size(), NamesOnlyBytes(index) / members,
           stored.size() / members, deflated.size() / members, carrier);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: index_size_bench TAR OUTDIR [PLAIN.gz]\n");
        return 2;
    }
    const std::string tar = argv[1];
    printf("tar: %lld bytes\n", FileSize(tar));
    if (argc > 3)
        printf("plain gzip: %lld bytes\n", FileSize(argv[3]));
    const struct
    {
        const char* label;
        EIndexFormat format;
        const char* suffix;
    } formats[] = {{"indexed gzip", EIndexFormat::gzip, "/a.igz"}, {"indexed zstd", EIndexFormat::zstd, "/a.izst"}};
    for (const auto& f : formats) {
        CArchiveIndex index;
        const std::string out = argv[2] + std::string(f.suffix);
        if (!WriteIndexed(tar, out, f.format, index)) {
            fprintf(stderr, "index_size_bench: writing %s failed\n", out.c_str());
            return 1;
        }
        Report(f.label, out, index);
    }
    return 0;
}
