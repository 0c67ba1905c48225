// Object lists kept in key order, searched by binary search.
#pragma once

#include "ObjectList.h"

class SortedObjectList : public ObjectList
{
public:
    SortedObjectList();
    ~SortedObjectList() override;

    virtual void* KeyFromItem(void* item) = 0;
    virtual int compare(void* a, void* b) = 0;

    // Inserts p in key order; false (list unchanged) on a refused duplicate.
    bool AddObject(void* p);
    // 0 when found (pos: its index); -1 when not (pos: insertion index).
    int FindPosition(long& pos, void* key);
    void* FindItem(void* key);
    void* GetGreaterEqual(void* key);
    void* GetLessEqual(void* key);

protected:
    bool allowDuplicates;
    bool appendOnly;
};

// A sorted list that owns its items.
class SortedCollection : public SortedObjectList
{
public:
    ~SortedCollection() override;
    virtual void DestroyItem(void* item) = 0;

    void DestroyAll();
    void DestroyCurrent();
};

template <class Item, class Key>
class TSortedCollectionAbstractKey : public SortedCollection
{
public:
    ~TSortedCollectionAbstractKey() override { DestroyAll(); }
    void* KeyFromItem(void* item) override { return KeyFromItem(static_cast<Item*>(item)); }
    int compare(void* a, void* b) override { return compare(static_cast<Key*>(a), static_cast<Key*>(b)); }
    void DestroyItem(void* item) override { delete static_cast<Item*>(item); }
    virtual Key* KeyFromItem(Item* item) = 0;
    virtual int compare(Key* a, Key* b) = 0;
};

template <class Item, class Key>
class TSortedCollectionAbstract : public TSortedCollectionAbstractKey<Item, Key>
{
public:
    ~TSortedCollectionAbstract() override {}
};

template <class Item, class Key>
class TSortedCollection : public TSortedCollectionAbstract<Item, Key>
{
public:
    ~TSortedCollection() override {}
};
