// CMemberLineFormat: tar's listing lines, field by field.
#include "MemberLineFormat.h"

#include "EscapeName.h"
#include "LocalTime.h"

namespace {

// tar's letter for the kind of member; a regular file whose name ends in
// '/' is shown as the directory an old archiver meant.
char KindLetter(const TMemberRecord& record)
{
    switch (record.type) {
    case '0':
    case '\0':
    case 'S':
        return record.name.length() > 0 && record.name[record.name.length() - 1] == '/' ? 'd' : '-';
    case '1': return 'h';
    case '2': return 'l';
    case '3': return 'c';
    case '4': return 'b';
    case '5':
    case 'D': return 'd';
    case '6': return 'p';
    case '7': return 'C';
    case 'V': return 'V';
    case 'M': return 'M';
    default: return '?';
    }
}

// Three permission letters: read, write, and execute shown together with
// the special bit of the triple (set-ID or sticky) as letter (on with
// execute) or its upper case (on without).
void AddTriple(Estring& text, unsigned bits, bool special, char letter)
{
    text += (bits & 4) != 0 ? 'r' : '-';
    text += (bits & 2) != 0 ? 'w' : '-';
    const bool execute = (bits & 1) != 0;
    if (special)
        text += execute ? letter : static_cast<char>(letter - 'a' + 'A');
    else
        text += execute ? 'x' : '-';
}

// A time that cannot be broken down is shown as its number of seconds,
// right-aligned in the width of a date, as tar does.
Estring TimeText(long long mtime)
{
    Estring text;
    if (LocalMinute(mtime, text))
        return text;
    return esprintf("%16lld", mtime);
}

}  // namespace

CMemberLineFormat::CMemberLineFormat(bool verboseLines) : verbose(verboseLines) {}

bool CMemberLineFormat::Listed(const TMemberRecord& record)
{
    return record.type != 'g' && record.type != 'A' && record.type != 'X';
}

Estring CMemberLineFormat::ModeString(const TMemberRecord& record)
{
    Estring text;
    text += KindLetter(record);
    AddTriple(text, record.mode >> 6, (record.mode & 04000) != 0, 's');
    AddTriple(text, record.mode >> 3, (record.mode & 02000) != 0, 's');
    AddTriple(text, record.mode, (record.mode & 01000) != 0, 't');
    return text;
}

Estring CMemberLineFormat::Line(const TMemberRecord& record)
{
    if (!verbose)
        return EscapeName(record.name) + "\n";
    return VerboseLine(record);
}

Estring CMemberLineFormat::VerboseLine(const TMemberRecord& record)
{
    const Estring user = record.user.length() > 0 ? record.user : esprintf("%lld", record.uid);
    const Estring group = record.group.length() > 0 ? record.group : esprintf("%lld", record.gid);
    const Estring size = record.type == '3' || record.type == '4'
                             ? esprintf("%lld,%lld", record.devMajor, record.devMinor)
                             : esprintf("%lld", record.size);
    const Estring time = TimeText(record.mtime);
    const int ownerSize = user.length() + 1 + group.length() + 1 + size.length();
    if (ownerSize > ownerSizeWidth)
        ownerSizeWidth = ownerSize;
    if (time.length() > timeWidth)
        timeWidth = time.length();
    Estring line = esprintf("%s %s/%s %*s %-*s %s", ModeString(record).str(), user.str(), group.str(),
                            ownerSizeWidth - ownerSize + size.length(), size.str(), timeWidth, time.str(),
                            EscapeName(record.name).str());
    switch (record.type) {
    case '1':
        line += " link to " + EscapeName(record.linkTarget);
        break;
    case '2':
        line += " -> " + EscapeName(record.linkTarget);
        break;
    case 'V':
        line += "--Volume Header--";
        break;
    default:
        break;
    }
    return line + "\n";
}
