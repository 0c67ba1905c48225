// CMemberPatternMatcher: which tar members a set of shell patterns (--wildcards) leaves out.
#pragma once

#include <vector>

#include "Estring.h"
#include "FnStringCollection.h"

// A pattern is tried, like a plain name, on the member's full name and on
// each of its parent directories ("src/*" takes everything below src),
// after leading and trailing '/' are taken off both. '*' crosses '/'; the
// case of letters counts, as in GNU tar, unless ignoreCase. Each member costs every pattern once per
// component: patterns are few, unlike the names the hashed matcher serves.
class CMemberPatternMatcher
{
public:
    // names is not owned and must not change once the first member has
    // been looked at.
    CMemberPatternMatcher(FnStringCollection& names, bool ignoreCase);
    ~CMemberPatternMatcher();
    CMemberPatternMatcher(const CMemberPatternMatcher&) = delete;
    CMemberPatternMatcher& operator=(const CMemberPatternMatcher&) = delete;

    // True when some pattern fits memberName or a parent of it; every
    // pattern that fits then counts as found.
    bool Drops(const Estring& memberName);
    // True when names.Get(i) has fitted a member that was left out.
    bool Found(int i) const;

private:
    void Build();
    bool LookPrefix(const Estring& prefix);

    FnStringCollection* names;  // not owned
    bool ignoreCase;
    bool built = false;
    std::vector<Estring> patterns;  // the names without leading and trailing '/'
    std::vector<bool> found;
};
