// SortedObjectList: an ObjectList kept in key order and searched by halving.
#include "SortedObjectList.h"

// Keeps the pointer array in key order by binary search, with the order itself supplied by the
// derived class through KeyFromItem and compare. AddObject and the lookups share FindPosition; a
// lookup moves current to the item it returns and leaves it alone when it returns null. With
// appendOnly set, AddObject skips the search, so later lookups depend on items having arrived in
// order.
SortedObjectList::SortedObjectList() : allowDuplicates(false), appendOnly(false) {}

SortedObjectList::~SortedObjectList() {}

// The searched key is always the first argument of compare.
int SortedObjectList::FindPosition(long& pos, void* key)
{
    long lo = 0, hi = count - 1;
    while (hi >= lo) {
        long mid = (lo + hi) / 2;
        pos = mid;
        int c = compare(key, KeyFromItem(items[mid]));
        if (c < 0)
            hi = mid - 1;
        else if (c > 0)
            lo = mid + 1;
        else
            return 0;
    }
    // The first index whose item is above the key: 25 in 10, 20, 30 ends at 2.
    pos = lo;
    return -1;
}

bool SortedObjectList::AddObject(void* p)
{
    if (appendOnly) {
        ObjectList::AddObject(p);
        return true;
    }
    long pos = 0;
    if (FindPosition(pos, KeyFromItem(p)) == 0 && !allowDuplicates)
        return false;
    InsertObject(p, static_cast<int>(pos));
    return true;
}

void* SortedObjectList::FindItem(void* key)
{
    long pos = 0;
    if (FindPosition(pos, key) != 0)
        return nullptr;
    current = static_cast<int>(pos);
    return items[pos];
}

void* SortedObjectList::GetGreaterEqual(void* key)
{
    long pos = 0;
    FindPosition(pos, key);
    if (pos >= count)
        return nullptr;
    current = static_cast<int>(pos);
    return items[pos];
}

void* SortedObjectList::GetLessEqual(void* key)
{
    long pos = 0;
    // A miss leaves pos at the next greater item, so step back one.
    if (FindPosition(pos, key) != 0)
        pos--;
    if (pos < 0)
        return nullptr;
    current = static_cast<int>(pos);
    return items[pos];
}
