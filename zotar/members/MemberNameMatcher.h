// Decides which tar members a set of user names leaves out, in time linear
// in the length of each member's name.
#pragma once

#include <memory>
#include <vector>

#include "Estring.h"
#include "FnStringCollection.h"
#include "MemberPatternMatcher.h"
#include "Parameters.h"

// Names are compared after leading and trailing '/' are taken off, on both
// sides, as tar does; only '/' separates components, and all other bytes
// (blanks, control bytes, '\') are part of a name. With matchParents a name
// also matches every member below it ("dir" matches "dir/x/y").
//
// Matching ignores the case of ASCII letters unless told otherwise, but a
// case twin is another file on Linux and must not go with its sibling:
//
//   - delete: a name that matches some member exactly takes only its exact
//     matches (and what lies below them); a name with no exact match takes
//     its matches in any case. A case-only match can come before the exact
//     one; it is then left out already, and CaseConflict() says so: the
//     caller reads the archive again with RequireExact for those names.
//   - update: a member that a name matches only in case ("xt_DSCP.h" for
//     "xt_dscp.h") is left out only when there is no file of the member's
//     own name in the directory tar packs from: on a file system that tells
//     the two apart the member is another file, which the update must not
//     lose.
//
// caseIgnore takes every match in any case, caseExact only exact ones, in
// both operations.
//
// Each name is hashed once over its case-folded bytes; a member's name is
// walked once, its hash carried along, and each prefix that ends before a
// '/' is looked up when some name has its length, a hit confirmed by
// comparing the bytes. A member thus costs its own length (at most the
// longest name's) plus the length of the names that really match it,
// however many components it has.
class CMemberNameMatcher
{
public:
    enum EMode
    {
        matchAnyCase,   // delete: see the rule for case twins
        matchForUpdate  // update: see the rule for case-only matches
    };
    enum ECase
    {
        caseAuto,    // the operation's rule above
        caseIgnore,  // --ignore-case: any case, always
        caseExact    // --no-ignore-case: exact bytes only
    };
    // A name that took a member in another case before it matched one
    // exactly: the first member of each kind.
    struct TCaseConflict
    {
        int name;  // index in the name set
        Estring caseOnly;
        Estring exact;
    };

    // --- construction
    // names is not owned; it must outlive the matcher and not change once
    // the first member has been looked at, when the matcher reads it.
    // baseDir is the directory tar packs from. With patterns the names are
    // shell patterns, which CMemberPatternMatcher matches instead (with
    // case, unless caseIgnore).
    CMemberNameMatcher(FnStringCollection& names, EMode mode, bool matchParents, const Estring& baseDir = ".",
                       bool patterns = false, ECase caseRule = caseAuto);
    ~CMemberNameMatcher();
    CMemberNameMatcher(const CMemberNameMatcher&) = delete;
    CMemberNameMatcher& operator=(const CMemberNameMatcher&) = delete;

    // --- matching
    // True when the member called memberName is to be left out; every name
    // that matched it then counts as found.
    bool Drops(const Estring& memberName);
    // True when names.Get(i) has matched a member that was left out.
    bool Found(int i) const;

    // --- case twins (delete, caseAuto)
    // names.Get(i) takes exact matches only; before the first lookup.
    void RequireExact(int i);
    // True once a name has matched a member exactly after it took another
    // in a different case: what was left out so far is wrong for it.
    bool CaseConflict() const { return !conflicts.empty(); }
    // The names of CaseConflict, first to last.
    const std::vector<TCaseConflict>& Conflicts() const { return conflicts; }
    // True once some member was left out for a match in another case only:
    // from there on a conflict may still turn up.
    bool CaseOnlyDropped() const { return caseOnlyDropped; }

    // The rule that --ignore-case or --no-ignore-case (or neither) asks for.
    static ECase RuleFor(TParameters::ECaseMatching matching);

    // The part of the textLength bytes at text that matching compares:
    // length bytes from start, without leading and trailing '/'.
    static void MatchedPart(const char* text, int textLength, int& start, int& length);

private:
    struct TEntry
    {
        const Estring* spelling;  // in the name set
        int start;                // of the matched part within spelling
        int nextInGroup;          // the next entry with the same folded name, or -1
        bool found;
        bool exactOnly;           // RequireExact
        bool exactSeen;           // has matched a member exactly
        bool tookCaseOnly;        // has left out a member it matches in another case only
        Estring caseOnlyMember;   // the first such member
    };
    // The entries whose matched parts are equal when case is ignored.
    struct TGroup
    {
        unsigned long long hash;
        int length;
        int firstEntry;
    };

    void Build();
    int FindGroup(const char* text, int length, unsigned long long hash) const;
    void AddToGroup(int entry, int length, unsigned long long hash);
    void Look(const char* text, int length, unsigned long long hash);
    bool HasExactSpelling(int group, const char* text) const;
    bool OwnFileExists(const char* text, int length) const;
    bool UpdateKeepsCaseTwin(const char* text, int length) const;
    bool Claims(TEntry& entry, bool exact, bool updateDrops, const Estring& memberName);

    static bool SpellingIs(const TEntry& entry, const char* text, int length);

    FnStringCollection* names;  // not owned
    std::unique_ptr<CMemberPatternMatcher> patterns;  // --wildcards; null: plain names
    bool built;                 // entries, groups and slots hold the names
    EMode mode;
    ECase caseRule;
    bool matchParents;
    Estring baseDir;
    std::vector<TEntry> entries;  // in the name set's order
    std::vector<TGroup> groups;
    std::vector<int> slots;       // open addressing: group index + 1, or 0 when free
    std::vector<int> hits;        // groups that matched the member being looked at
    std::vector<bool> lengths;    // lengths[n]: some name's matched part is n bytes long
    std::vector<int> exactNames;  // RequireExact before Build
    std::vector<TCaseConflict> conflicts;
    bool caseOnlyDropped = false;
};
