// ObjectList and ObjectStore: a growable pointer array with a current position.
#include "ObjectList.h"

#include <cstring>

ObjectList::ObjectList() : current(-1), count(0), items(nullptr), allocated(0) {}

ObjectList::~ObjectList()
{
    delete[] items;
}

// 10 slots first, then 30 % more each time; the array never shrinks.
void ObjectList::GrowStorage()
{
    int grown = allocated == 0 ? 10 : allocated * 13 / 10;
    void** block = new void*[grown];
    if (count > 0)
        memcpy(block, items, sizeof(void*) * static_cast<size_t>(count));
    delete[] items;
    items = block;
    allocated = grown;
}

void ObjectList::AddObject(void* p)
{
    if (count == allocated)
        GrowStorage();
    current = count;
    items[count++] = p;
}

void ObjectList::InsertObject(void* p, int i)
{
    current = i;
    InsertObject(p);
}

void ObjectList::InsertObject(void* p)
{
    if (count == allocated)
        GrowStorage();
    if (current > count)
        current = count;
    if (current < 0)
        current = 0;
    memmove(items + current + 1, items + current, sizeof(void*) * static_cast<size_t>(count - current));
    items[current] = p;
    count++;
}

void* ObjectList::GetFirst()
{
    current = -1;
    return GetNext();
}

void* ObjectList::GetNext()
{
    current++;
    return GetCurrent();
}

void* ObjectList::GetPrevious()
{
    current--;
    return GetCurrent();
}

void* ObjectList::GetLast()
{
    current = count - 1;
    return GetCurrent();
}

void* ObjectList::GetCurrent()
{
    return current >= 0 && current < count ? items[current] : nullptr;
}

void* ObjectList::operator[](int i)
{
    current = i;
    return GetCurrent();
}

const void* ObjectList::operator[](int i) const
{
    return i >= 0 && i < count ? items[i] : nullptr;
}

void* ObjectList::Remove(int i)
{
    if (i < 0 || i >= count)
        return nullptr;
    void* p = items[i];
    count--;
    if (i < count)
        memmove(items + i, items + i + 1, sizeof(void*) * static_cast<size_t>(count - i));
    return p;
}

int ObjectList::Remove(int i, int n)
{
    if (i < 0 || i >= count || n <= 0)
        return 0;
    if (n > count - i)
        n = count - i;
    count -= n;
    memmove(items + i, items + i + n, sizeof(void*) * static_cast<size_t>(count - i));
    return n;
}

void* ObjectList::RemoveCurrent()
{
    return Remove(current);
}

void ObjectList::RemoveAll()
{
    count = 0;
}

// The typed stores empty themselves first (see TObjectStoreAbstract), so
// this finds the list empty unless a class derived directly from
// ObjectStore left items behind.
ObjectStore::~ObjectStore()
{
    DestroyAll();
}

// current keeps its index and so designates the item that followed: the
// front of a queue is taken with GetFirst and DestroyCurrent.
void ObjectStore::DestroyCurrent()
{
    if (current < 0 || current >= count)
        return;
    DestroyObject(items[current]);
    Remove(current);
}

void ObjectStore::DestroyAll()
{
    for (current = 0; current < count; current++)
        DestroyObject(items[current]);
    count = 0;
}
