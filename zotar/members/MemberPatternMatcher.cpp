// CMemberPatternMatcher: every pattern against the member and its parents.
#include "MemberPatternMatcher.h"

#include "MemberNameMatcher.h"
#include "ShellPattern.h"

CMemberPatternMatcher::CMemberPatternMatcher(FnStringCollection& nameSet, bool foldCase)
    : names(&nameSet), ignoreCase(foldCase)
{
}

CMemberPatternMatcher::~CMemberPatternMatcher() {}

void CMemberPatternMatcher::Build()
{
    built = true;
    // Every name gives one pattern, even an empty one, so that index i means the same in names,
    // patterns and found.
    for (int i = 0; i < names->GetCount(); i++) {
        const Estring& name = *names->Get(i);
        int start, length;
        CMemberNameMatcher::MatchedPart(name.str(), name.length(), start, length);
        patterns.push_back(Estring::FromBytes(name.str() + start, length));
    }
    found.assign(patterns.size(), false);
}

bool CMemberPatternMatcher::LookPrefix(const Estring& prefix)
{
    bool any = false;
    // The loop goes on after a fit, because each fitting pattern must be marked as found.
    for (size_t i = 0; i < patterns.size(); i++) {
        if (ShellPatternMatches(patterns[i].str(), prefix.str(), ignoreCase)) {
            found[i] = true;
            any = true;
        }
    }
    return any;
}

bool CMemberPatternMatcher::Drops(const Estring& memberName)
{
    if (!built)
        Build();
    int start, length;
    CMemberNameMatcher::MatchedPart(memberName.str(), memberName.length(), start, length);
    const char* text = memberName.str() + start;
    bool dropped = false;
    // Starts at 1 because the text cannot begin with '/' here. "src/a/b" is tried as "src",
    // "src/a" and then whole. LookPrefix stands left of the || so that it runs even when a shorter
    // prefix has already fitted.
    for (int i = 1; i < length; i++)
        if (text[i] == '/')
            dropped = LookPrefix(Estring::FromBytes(text, i)) || dropped;
    return LookPrefix(Estring::FromBytes(text, length)) || dropped;
}

bool CMemberPatternMatcher::Found(int i) const
{
    return built && found[static_cast<size_t>(i)];
}
