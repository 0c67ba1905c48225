// FnStringCollection: the set of member names, unique regardless of ASCII case.
#include "FnStringCollection.h"

FnStringCollection::FnStringCollection() {}

FnStringCollection::~FnStringCollection()
{
    DestroyAll();
}

// A name equal to one present, ignoring case, is refused, so the set keeps
// the spelling in which a name came first.
int FnStringCollection::AddString(const Estring& s)
{
    Estring* copy = new Estring(s);
    if (!AddObject(copy)) {
        delete copy;
        return 0;
    }
    return 1;
}

int FnStringCollection::compare(Estring* a, Estring* b)
{
    return EstringCompare(a->str(), b->str());
}
