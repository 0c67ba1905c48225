// The texts of --help and --version; what they say of the formats comes
// from the codec table.
#include <cstdio>
#include <cstring>
#include <vector>

#include "CodecTable.h"
#include "CommandLine.h"

namespace {

// "[-b|-x]": the switches that name a format.
Estring FormatSwitches()
{
    // The text stays empty until the first switch is found, and that emptiness picks "[" over "|"
    // as the separator. Rows with the letters b and x therefore give "[-b", then "[-b|-x".
    Estring switches;
    for (const TCodecRow* row : CCodecTable::Rows()) {
        // A switch letter of 0 marks a format without a switch of its own; printing it would put a
        // NUL character into the text.
        if (row->switchLetter != 0)
            switches += esprintf("%s-%c", switches.length() == 0 ? "[" : "|", row->switchLetter);
    }
    // The closing bracket is added only if one was opened, so a table without switches yields an
    // empty string and not a lone "]".
    return switches.length() == 0 ? switches : switches + "]";
}

// "1-9 (zstd: 1-19)": the range of the first format with levels, then each
// format whose range differs from it.
Estring LevelRanges()
{
    const TCodecRow* first = nullptr;
    Estring others;
    for (const TCodecRow* row : CCodecTable::Rows()) {
        if (!row->HasLevels())
            continue;
        // The order of the table decides which range stands unnamed in front. With the ranges 1-9,
        // 1-9 and 1-19, the first becomes the reference, the second is passed over as equal, and
        // the third is named in the parentheses.
        if (first == nullptr) {
            first = row;
        } else if (row->lowLevel != first->lowLevel || row->highLevel != first->highLevel) {
            others += esprintf("%s%s: %d-%d", others.length() == 0 ? " (" : ", ", row->name, row->lowLevel,
                               row->highLevel);
        }
    }
    // No format has levels, so there is no row to take a range from, and first must not be
    // dereferenced below.
    if (first == nullptr)
        return Estring("none");
    return esprintf("%d-%d", first->lowLevel, first->highLevel) + (others.length() == 0 ? others : others + ")");
}

// items joined as a sentence lists them: "a, b or c".
Estring Enumeration(const std::vector<Estring>& items, const char* last)
{
    Estring text;
    for (size_t i = 0; i < items.size(); i++) {
        // The separator goes before each item but the first, and last replaces the comma before
        // the final one. Three items get ", " and then last, two get last alone, one gets none.
        // The caller puts the blanks into last itself.
        if (i > 0)
            text += i + 1 == items.size() ? last : ", ";
        text += items[i];
    }
    return text;
}

// What the help says of the formats: which ones are found, which switches
// check them.
Estring CompressionText()
{
    // Every format is named as one that is found, but only those with a switch letter go into the
    // second list, so the two may differ in length.
    std::vector<Estring> names;
    std::vector<Estring> switches;
    for (const TCodecRow* row : CCodecTable::Rows()) {
        names.push_back(row->name);
        if (row->switchLetter != 0)
            switches.push_back(esprintf("-%c (%s)", row->switchLetter, row->name));
    }
    Estring text = "Compression: found from ARCHIVE's first bytes (" + Enumeration(names, " or ") + ") and kept";
    // Without any switches the whole clause is left out, since an empty list would leave a
    // sentence with no subject.
    if (!switches.empty())
        text += "; " + Enumeration(switches, " and ") + " only check it";
    return text + ".";
}

// text broken at blanks into lines of at most 76 columns, each ended by a
// line feed.
Estring Wrap(const Estring& text)
{
    const int width = 76;
    Estring lines;
    Estring line;
    for (const char* p = text.str(); *p != '\0';) {
        const char* end = strchr(p, ' ');
        // The last word has no blank after it, so it ends at the terminating NUL.
        if (end == nullptr)
            end = p + strlen(p);
        Estring word = Estring(p).left(static_cast<int>(end - p));
        // The 1 counts the blank that would join the word to the line: 70 columns and a word of 5
        // make 76 and fit, a word of 6 starts a new line. A word longer than the width gets a line
        // of its own, uncut, and the length test keeps an empty line from being put before it.
        if (line.length() > 0 && line.length() + 1 + word.length() > width) {
            lines += line + "\n";
            line.clear();
        }
        line += line.length() > 0 ? " " + word : word;
        // Only a blank is stepped over. At the NUL p stays put, which ends the loop; one step more
        // would read past the text.
        p = *end == ' ' ? end + 1 : end;
    }
    // The loop emits a line only when the next word does not fit, so the last one is still pending
    // here.
    return line.length() > 0 ? lines + line + "\n" : lines;
}

}  // namespace

void PrintUsage()
{
    printf("Usage: zotar -d|-u|-t %s [OPTION...] ARCHIVE [NAME...] [@LIST...]\n", FormatSwitches().str());
    fputs(
        "Edit a compressed tar archive in one streaming pass, without unpacking it.\n"
        "\n"
        "Operations:\n"
        "  -d   delete the named members from ARCHIVE\n"
        "  -u   store the named files afresh: drop the old members of those names,\n"
        "       then append what 'tar -f - -c' packs of them (each name verbatim)\n"
        "  -t   list the members, or those the names select as -d's; -tv as tar -tv\n"
        ,
        stdout);
    // This paragraph is wrapped at run time because its length depends on the table; the fixed
    // texts around it are broken by hand.
    fputs(Wrap(CompressionText()).str(), stdout);
    fputs(
        "Switches may be grouped (-ux) and stand anywhere; the last of a kind wins.\n"
        "Names:\n"
        "  NAME                a member name; the first plain argument is ARCHIVE;\n"
        "                      ARCHIVE '-': standard input to standard output\n"
        "  @LIST, --files-from=LIST  names from LIST ('-': standard input), one a\n"
        "                      line of any length; trailing CRs are dropped\n"
        "  A name matches a member by its full path or by any parent directory;\n"
        "  it ignores the case of letters only when no member matches it exactly.\n"
        "  Names beginning with '-' or '@' only come from lists.\n"
        "  --wildcards         -d, -t: names are shell patterns (*, ?, [...], * spans /)\n"
        "  --ignore-case, --no-ignore-case   always ignore case (patterns too), or never\n"
        "Options (a long option's value after '=' or as the next argument):\n"
        "  -C DIR, --directory=DIR  -u: tar packs from DIR, not the current directory\n"
        "  -v                  list removed (- NAME) and appended (+ NAME) members\n"
        "  --threads=N, --memory=SIZE  (de)compress on N threads within SIZE (K, M, G)\n"
        ,
        stdout);
    printf("  --level=N           compression level: %s\n", LevelRanges().str());
    fputs(
        "  --keep-compressed   copy untouched compressed data instead of recompressing\n"
        "  --index, --no-index  give ARCHIVE an index, which edits and -t read instead\n"
        "                      of all of it, or drop it (kept on every edit otherwise)\n"
        "  --progress, --no-progress   show progress on standard error, or not\n"
        "  --help, --version   show this text, or the versions\n"
        "Safety: the new archive goes to ARCHIVE.tmp, which replaces ARCHIVE in one\n"
        "atomic rename only after an error-free pass (permission bits kept); an\n"
        "update that would store ARCHIVE inside itself is refused.\n"
        "Exit status: 0 on success or when there is nothing to do, 1 on any error.\n"
        "Examples:\n"
        "  zotar -d backup.tar.gz src/old.c build    delete a file and a directory\n"
        "  zotar -ux release.tar.xz README @changed  update files in an xz archive\n"
        "  zotar -u --index backup.tar.zst  add an index; the members stay as they are\n"
        "  zotar -d - tmp < a.tgz > b.tgz   pipe mode: -v lines go to standard error\n",
        stdout);
}

// One line per library: "zlib 1.2.13, libbz2 1.0.8, liblzma 5.4.1, libzstd 1.5.4".
void PrintVersion()
{
    Estring libraries;
    for (const TCodecRow* row : CCodecTable::Rows()) {
        // A row with a null library has no version to ask for and is skipped. Rows are not merged,
        // so each one with a library adds an entry of its own.
        if (row->library != nullptr)
            libraries += esprintf("%s%s %s", libraries.length() == 0 ? "" : ", ", row->library, row->libraryVersion());
    }
    printf("zotar %s\n%s\n", ZOTAR_VERSION, libraries.str());
}
