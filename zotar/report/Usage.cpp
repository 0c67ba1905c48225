// The texts of --help and --version.
#include <bzlib.h>
#include <cstdio>
#include <lzma.h>
#include <zlib.h>

#include "CommandLine.h"

void PrintUsage()
{
    fputs(
        "Usage: zotar -d|-u [-b|-x] [OPTION...] ARCHIVE [NAME...] [@LIST...]\n"
        "Edit a compressed tar archive in one streaming pass, without unpacking it.\n"
        "\n"
        "Operations:\n"
        "  -d   delete the named members from ARCHIVE\n"
        "  -u   store the named files afresh: drop the old members of those names,\n"
        "       then append what 'tar -f - -c' packs of them (each name verbatim)\n"
        "Compression: found from ARCHIVE's first bytes (gzip, bzip2, xz, zstd or\n"
        "plain tar) and kept; -b (bzip2) and -x (xz) only check it.\n"
        "Switches may be grouped (-ux) and stand anywhere; the last one of a kind\n"
        "wins (-du means update). Without -d or -u nothing is done.\n"
        "Names:\n"
        "  NAME                a member name; the first plain argument is ARCHIVE;\n"
        "                      ARCHIVE '-': standard input to standard output\n"
        "  @LIST, --files-from=LIST\n"
        "                      read names from LIST ('-': standard input), one per\n"
        "                      line of any length; trailing CRs are dropped\n"
        "  A name matches a member by its full path or by any parent directory;\n"
        "  it ignores the case of letters only when no member matches it exactly.\n"
        "  Names beginning with '-' or '@' only come from lists.\n"
        "  --wildcards         -d: names are shell patterns (*, ?, [...]; * crosses /)\n"
        "  --ignore-case, --no-ignore-case   always ignore case (patterns too), or never\n"
        "\n"
        "Options (a long option's value after '=' or as the next argument):\n"
        "  -C DIR, --directory=DIR  -u: tar packs from DIR, not the current directory\n"
        "  -v                  list removed (- NAME) and appended (+ NAME) members\n"
        "  --threads=N, --memory=SIZE  (de)compress on N threads within SIZE (K, M, G)\n"
        "  --level=N           compression level: 1-9 (zstd: 1-19)\n"
        "  --keep-compressed   copy untouched compressed data instead of recompressing\n"
        "  --progress, --no-progress   show progress on standard error, or not\n"
        "  --help, --version   show this text, or the versions\n"
        "\n"
        "Safety: the new archive goes to ARCHIVE.tmp, which replaces ARCHIVE in one\n"
        "atomic rename only after an error-free pass (permission bits kept); an\n"
        "update that would store ARCHIVE inside itself is refused.\n"
        "Exit status: 0 on success or when there is nothing to do, 1 on any error.\n"
        "Examples:\n"
        "  zotar -d backup.tar.gz src/old.c build    delete a file and a directory\n"
        "  zotar -ux release.tar.xz README @changed  update files in an xz archive\n"
        "  zotar -d - tmp < a.tgz > b.tgz   pipe mode: -v lines go to standard error\n",
        stdout);
}

void PrintVersion()
{
    printf("zotar %s\nzlib %s, libbz2 %s, liblzma %s\n", ZOTAR_VERSION, zlibVersion(), BZ2_bzlibVersion(),
           lzma_version_string());
}
