// CMemberNameMatcher: one hashed pass over a member's name per lookup.
#include "MemberNameMatcher.h"

#include <cstring>

#include "FileSystem.h"

namespace {

// 64-bit FNV-1a over bytes with ASCII letters folded to lower case; it
// extends one byte at a time, so every prefix's hash comes on the way.
const unsigned long long hashBasis = 14695981039346656037ULL;
const unsigned long long hashPrime = 1099511628211ULL;

unsigned char Fold(char c)
{
    // The cast comes first because a plain char may be signed: byte 0xE9 must enter the hash as
    // 233, not as a negative number whose sign bits would spread over the upper bytes.
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

unsigned long long HashStep(unsigned long long hash, char c)
{
    return (hash ^ Fold(c)) * hashPrime;
}

bool SameFolded(const char* a, const char* b, int length)
{
    for (int i = 0; i < length; i++)
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    return true;
}

// FNV's low bits mix poorly; the slot comes from the top bits of a product.
size_t Slot(unsigned long long hash, size_t mask)
{
    // The mask must be a power of two minus one, as Build makes it, or some slots could not be
    // reached.
    return static_cast<size_t>((hash * 0x9e3779b97f4a7c15ULL) >> 32) & mask;
}

}  // namespace

// The names are not read here but in the first Drops, which leaves room for RequireExact in
// between. With patterns, Drops and Found hand over to the pattern matcher and the hash tables
// stay empty.
CMemberNameMatcher::CMemberNameMatcher(FnStringCollection& nameSet, EMode matchMode, bool parents,
                                       const Estring& packDir, bool patternNames, ECase rule)
    : names(&nameSet), built(false), mode(matchMode), caseRule(rule), matchParents(parents), baseDir(packDir)
{
    if (patternNames)
        patterns = std::make_unique<CMemberPatternMatcher>(nameSet, rule == caseIgnore);
}

// The index is only noted; Build turns it into the entry's exactOnly flag, so a call after the
// first lookup has no effect.
void CMemberNameMatcher::RequireExact(int i) { exactNames.push_back(i); }

CMemberNameMatcher::~CMemberNameMatcher() {}

// Each name is hashed and put in its group once, at the first lookup.
void CMemberNameMatcher::Build()
{
    built = true;
    const int count = names->GetCount();
    // The size is a power of two and at least twice the name count, so 3 names get 8 slots. At
    // least half the slots stay free, which is what ends the probing in FindGroup and AddToGroup.
    size_t slotCount = 2;
    while (slotCount < 2 * static_cast<size_t>(count))
        slotCount *= 2;
    slots.assign(slotCount, 0);
    entries.reserve(static_cast<size_t>(count));
    groups.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) {
        const Estring* spelling = names->Get(i);
        int start, length;
        MatchedPart(spelling->str(), spelling->length(), start, length);
        unsigned long long hash = hashBasis;
        for (int k = 0; k < length; k++)
            hash = HashStep(hash, spelling->str()[start + k]);
        entries.push_back({spelling, start, -1, false, false, false, false, Estring()});
        // This must follow the push_back, since AddToGroup reads the spelling and start from the
        // entry.
        AddToGroup(i, length, hash);
        // The vector ends at the longest name's length; Drops takes its limit from that size.
        if (static_cast<size_t>(length) >= lengths.size())
            lengths.resize(static_cast<size_t>(length) + 1);
        lengths[static_cast<size_t>(length)] = true;
    }
    for (int i : exactNames)
        entries[static_cast<size_t>(i)].exactOnly = true;
}

// A text of slashes only gives length 0, and "//a/b/" gives start 2 and length 3.
void CMemberNameMatcher::MatchedPart(const char* text, int textLength, int& start, int& length)
{
    int end = textLength;
    start = 0;
    while (start < end && text[start] == '/')
        start++;
    while (end > start && text[end - 1] == '/')
        end--;
    length = end - start;
}

// Probes slot after slot until a free one shows that no group fits. One entry can stand for its
// whole group, because all its spellings are equal once folded.
int CMemberNameMatcher::FindGroup(const char* text, int length, unsigned long long hash) const
{
    const size_t mask = slots.size() - 1;
    for (size_t s = Slot(hash, mask);; s = (s + 1) & mask) {
        int g = slots[s] - 1;
        if (g < 0)
            return -1;
        const TGroup& group = groups[static_cast<size_t>(g)];
        if (group.hash != hash || group.length != length)
            continue;
        const TEntry& first = entries[static_cast<size_t>(group.firstEntry)];
        if (SameFolded(first.spelling->str() + first.start, text, length))
            return g;
    }
}

void CMemberNameMatcher::AddToGroup(int entry, int length, unsigned long long hash)
{
    TEntry& e = entries[static_cast<size_t>(entry)];
    int g = FindGroup(e.spelling->str() + e.start, length, hash);
    if (g < 0) {
        g = static_cast<int>(groups.size());
        groups.push_back({hash, length, -1});
        const size_t mask = slots.size() - 1;
        size_t s = Slot(hash, mask);
        while (slots[s] != 0)
            s = (s + 1) & mask;
        slots[s] = g + 1;
    }
    // The new entry goes to the head of the chain. Names given twice keep an entry each, so each
    // gets its own found flag.
    e.nextInGroup = groups[static_cast<size_t>(g)].firstEntry;
    groups[static_cast<size_t>(g)].firstEntry = entry;
}

// The length test spares a probe for prefixes that no name can equal, and must come first as the
// length may lie beyond the vector.
void CMemberNameMatcher::Look(const char* text, int length, unsigned long long hash)
{
    if (static_cast<size_t>(length) >= lengths.size() || !lengths[static_cast<size_t>(length)])
        return;
    int g = FindGroup(text, length, hash);
    if (g >= 0)
        hits.push_back(g);
}

bool CMemberNameMatcher::Drops(const Estring& memberName)
{
    if (patterns)
        return patterns->Drops(memberName);
    if (!built)
        Build();
    int start, length;
    MatchedPart(memberName.str(), memberName.length(), start, length);
    const char* text = memberName.str() + start;
    hits.clear();
    // No prefix longer than the longest name can match.
    const int longest = static_cast<int>(lengths.size()) - 1;
    unsigned long long hash = hashBasis;
    int i = 0;
    if (matchParents) {
        for (; i < length && i <= longest; i++) {
            // The lookup precedes the hash step because hash then covers just the bytes before the
            // '/'. For "dir/x/y" and the single name "dir", the lookup happens at i = 3; at i = 4
            // the loop ends, and the full name, 7 bytes, is too long to be tried.
            if (text[i] == '/')
                Look(text, i, hash);
            hash = HashStep(hash, text[i]);
        }
    }
    if (length <= longest) {
        // Goes on from where the prefix loop stopped, or from 0 when parents do not count.
        for (; i < length; i++)
            hash = HashStep(hash, text[i]);
        Look(text, length, hash);
    }
    if (hits.empty())
        return false;

    // Settled once for the member, after all hits are known, so the file system is asked at most
    // once and only for a member that some name matches.
    const bool updateDrops = mode == matchForUpdate && !UpdateKeepsCaseTwin(text, length);
    bool drops = false;
    for (int g : hits) {
        const int prefixLength = groups[static_cast<size_t>(g)].length;
        // Neither loop stops at the first claim: Claims also records what each name has matched,
        // and Found relies on that.
        for (int e = groups[static_cast<size_t>(g)].firstEntry; e >= 0; e = entries[static_cast<size_t>(e)].nextInGroup) {
            TEntry& entry = entries[static_cast<size_t>(e)];
            if (Claims(entry, SpellingIs(entry, text, prefixLength), updateDrops, memberName))
                drops = true;
        }
    }
    return drops;
}

// The update's rule: a member that no name spells exactly stays when a file
// of its own name exists where tar packs from.
bool CMemberNameMatcher::UpdateKeepsCaseTwin(const char* text, int length) const
{
    if (caseRule != caseAuto)
        return false;
    // An exact match of a parent counts too: each group's names are compared with only the first
    // bytes of text, as many as the group's length.
    for (int g : hits)
        if (HasExactSpelling(g, text))
            return false;
    return OwnFileExists(text, length);
}

// Whether entry takes the member it matches (exactly, or in another case
// only), and what that tells about the name.
bool CMemberNameMatcher::Claims(TEntry& entry, bool exact, bool updateDrops, const Estring& memberName)
{
    bool takes;
    if (caseRule == caseExact)
        takes = exact;
    else if (caseRule == caseIgnore)
        takes = true;
    else if (mode == matchForUpdate)
        takes = updateDrops;
    else if (exact) {
        takes = true;
        // For name "a" and members "A", "a", "A" in a delete, the first is taken, the second is
        // taken and records the conflict, and the third stays. Since exactSeen is set right after,
        // a name enters conflicts at most once.
        if (entry.tookCaseOnly && !entry.exactSeen) {
            // The index comes from the entry's address, so callers must pass an element of
            // entries, never a copy.
            const int index = static_cast<int>(&entry - entries.data());
            conflicts.push_back({index, entry.caseOnlyMember, memberName});
        }
        entry.exactSeen = true;
    } else {
        // Once the name has an exact match its case twins are other files.
        takes = !entry.exactOnly && !entry.exactSeen;
        if (takes && !entry.tookCaseOnly) {
            entry.tookCaseOnly = true;
            entry.caseOnlyMember = memberName;
        }
        caseOnlyDropped = caseOnlyDropped || takes;
    }
    entry.found = entry.found || takes;
    return takes;
}

// The length must be that of the entry's own matched part, which its group holds.
bool CMemberNameMatcher::SpellingIs(const TEntry& entry, const char* text, int length)
{
    return memcmp(entry.spelling->str() + entry.start, text, static_cast<size_t>(length)) == 0;
}

bool CMemberNameMatcher::HasExactSpelling(int group, const char* text) const
{
    const TGroup& g = groups[static_cast<size_t>(group)];
    for (int e = g.firstEntry; e >= 0; e = entries[static_cast<size_t>(e)].nextInGroup)
        if (SpellingIs(entries[static_cast<size_t>(e)], text, g.length))
            return true;
    return false;
}

bool CMemberNameMatcher::OwnFileExists(const char* text, int length) const
{
    // The text has lost its outer slashes, so member "/a/b" is looked for as "a/b" below baseDir.
    Estring own = Estring::FromBytes(text, length);
    if (baseDir != ".")
        own = baseDir + "/" + own;
    return PathExistsNoFollow(own.str());
}

CMemberNameMatcher::ECase CMemberNameMatcher::RuleFor(TParameters::ECaseMatching matching)
{
    switch (matching) {
    case TParameters::caseIgnore:
        return caseIgnore;
    case TParameters::caseExact:
        return caseExact;
    default:
        return caseAuto;
    }
}

bool CMemberNameMatcher::Found(int i) const
{
    if (patterns)
        return patterns->Found(i);
    // Before the first lookup nothing has been found.
    return built && entries[static_cast<size_t>(i)].found;
}
