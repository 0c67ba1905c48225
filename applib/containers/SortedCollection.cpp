// SortedCollection: a sorted list that owns and destroys its items.
#include "SortedObjectList.h"

SortedCollection::~SortedCollection()
{
    DestroyAll();
}

void SortedCollection::DestroyAll()
{
    for (int i = 0; i < count; i++)
        DestroyItem(items[i]);
    count = 0;
}

// Removed before it is destroyed, so the list never holds a dead item.
void SortedCollection::DestroyCurrent()
{
    if (current < 0 || current >= count)
        return;
    DestroyItem(Remove(current));
}
