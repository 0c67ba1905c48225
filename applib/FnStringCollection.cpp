// FnStringCollection: the user's member names, sorted once, unique by bytes.
#include "FnStringCollection.h"

#include <algorithm>
#include <cstring>

namespace {

// Case-insensitive order first, so that names differing only in case stand
// together; byte order between them makes the order total.
int CompareNames(const Estring& a, const Estring& b)
{
    int folded = EstringCompare(a.str(), b.str());
    return folded != 0 ? folded : strcmp(a.str(), b.str());
}

}  // namespace

FnStringCollection::FnStringCollection() : settled(true) {}

FnStringCollection::~FnStringCollection() {}

void FnStringCollection::AddString(const Estring& s)
{
    names.push_back(std::make_unique<Estring>(s));
    settled = false;
}

int FnStringCollection::GetCount()
{
    Settle();
    return static_cast<int>(names.size());
}

Estring* FnStringCollection::Get(int i)
{
    Settle();
    return names[static_cast<size_t>(i)].get();
}

bool FnStringCollection::Contains(const Estring& s)
{
    Settle();
    auto at = std::lower_bound(names.begin(), names.end(), s, [](const std::unique_ptr<Estring>& item,
                                                                 const Estring& key) {
        return CompareNames(*item, key) < 0;
    });
    return at != names.end() && strcmp((*at)->str(), s.str()) == 0;
}

// A stable sort keeps the first copy of a repeated spelling first; the
// later copies are then dropped.
void FnStringCollection::Settle()
{
    if (settled)
        return;
    std::stable_sort(names.begin(), names.end(), [](const std::unique_ptr<Estring>& a,
                                                    const std::unique_ptr<Estring>& b) {
        return CompareNames(*a, *b) < 0;
    });
    auto last = std::unique(names.begin(), names.end(), [](const std::unique_ptr<Estring>& a,
                                                           const std::unique_ptr<Estring>& b) {
        return strcmp(a->str(), b->str()) == 0;
    });
    names.erase(last, names.end());
    settled = true;
}
