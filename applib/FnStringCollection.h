// The set of member names: sorted and kept unique without regard to the
// case of ASCII letters, in the spelling in which a name came first.
#pragma once

#include "Estring.h"
#include "SortedObjectList.h"

class FnStringCollection : public TSortedCollection<Estring, Estring>
{
public:
    FnStringCollection();
    ~FnStringCollection() override;

    // 1 when added; 0 when an equal name (ignoring case) is present.
    int AddString(const Estring& s);
    Estring* Get(int i) { return static_cast<Estring*>((*this)[i]); }
    bool Contains(const Estring& s) { return FindItem(const_cast<Estring*>(&s)) != nullptr; }

    Estring* KeyFromItem(Estring* item) override { return item; }
    int compare(Estring* a, Estring* b) override;
    using TSortedCollection<Estring, Estring>::KeyFromItem;
    using TSortedCollection<Estring, Estring>::compare;
};
