// The texts of --help and --version.
#include <bzlib.h>
#include <cstdio>
#include <lzma.h>
#include <zlib.h>

#include "CommandLine.h"

// Prints one fixed text to standard output, so the help can be piped or redirected. Nothing in it
// is derived from the parser, so a changed option or default has to be edited here by hand.
void PrintUsage()
{
    // The adjacent literals join into one string, so a line that lacks its own \n runs into the
    // next. fputs adds no newline and interprets nothing, so a percent sign here would need no
    // doubling.
    fputs(
        "Usage: zotar -d|-u [-b|-x] ARCHIVE [NAME...] [@LIST] [--files-from=LIST]\n"
        "Edit a compressed tar archive in one streaming pass, without unpacking it.\n"
        "\n"
        "Operations:\n"
        "  -d   delete the named members from ARCHIVE\n"
        "  -u   store the named files afresh: drop the old members of those names,\n"
        "       then append what 'tar -f - -c NAME...' packs from the current\n"
        "       directory\n"
        "Compression (the same for reading and writing; rewritten at level 6):\n"
        "  (none)  gzip     -b  bzip2     -x  xz\n"
        "  --keep-compressed   copy the compressed blocks an edit leaves untouched\n"
        "                      instead of compressing everything anew\n"
        "Switches may be grouped (-ux) and stand anywhere; the last one of a kind\n"
        "wins (-du means update). Without -d or -u nothing is done.\n"
        "\n"
        "Names:\n"
        "  NAME                a member name; the first plain argument is ARCHIVE\n"
        "  @LIST               read names from LIST, one per line\n"
        "  --files-from=LIST   the same\n"
        "  A name matches a member by its full path or by any parent directory\n"
        "  (naming a directory takes everything below it), without regard to the\n"
        "  case of letters. Names beginning with '-' or '@' only come from lists.\n"
        "\n"
        "Safety: the new archive is written to ARCHIVE.tmp and replaces ARCHIVE in\n"
        "one atomic rename, only after a complete pass without error; its\n"
        "permission bits are kept. After a failure ARCHIVE is unchanged.\n"
        "\n"
        "  --help      show this text        --version   show the versions\n"
        "\n"
        "Exit status: 0 on success or when there is nothing to do, 1 on any error.\n"
        "Examples:\n"
        "  zotar -d backup.tar.gz src/old.c build    delete a file and a directory\n"
        "  zotar -ux release.tar.xz README @changed  update files in an xz archive\n",
        stdout);
}

// The three library versions are asked of the libraries at run time, not taken from their headers,
// so with shared libraries the output names those actually loaded.
void PrintVersion()
{
    // ZOTAR_VERSION must expand to a C string, as %s expects. The libraries return pointers to
    // static strings, so nothing is freed.
    printf("zotar %s\nzlib %s, libbz2 %s, liblzma %s\n", ZOTAR_VERSION, zlibVersion(), BZ2_bzlibVersion(),
           lzma_version_string());
}
