// Growable arrays of untyped item pointers with a current position that
// serves as the iterator; ObjectList never owns its items, ObjectStore does.
#pragma once

class ObjectList
{
public:
    ObjectList();
    virtual ~ObjectList();
    ObjectList(const ObjectList&) = delete;
    ObjectList& operator=(const ObjectList&) = delete;

    // --- adding
    void AddObject(void* p);            // append; current designates p
    void InsertObject(void* p, int i);  // current = i, then InsertObject(p)
    void InsertObject(void* p);         // insert at current (clamped to count)

    // --- walking (all but the const [] move current)
    void* GetFirst();
    void* GetNext();
    void* GetPrevious();
    void* GetLast();
    void* GetCurrent();
    void* operator[](int i);
    const void* operator[](int i) const;
    int GetCount() const { return count; }
    int GetAllocated() const { return allocated; }
    int GetCurrentIndex() const { return current; }

    // --- removing (items are not destroyed; current is unchanged)
    void* Remove(int i);
    int Remove(int i, int n);
    void* RemoveCurrent();
    void RemoveAll();

protected:
    void GrowStorage();

    int current;
    int count;
    void** items;
    int allocated;
};

// An ObjectList that owns its items and destroys them through DestroyObject.
class ObjectStore : public ObjectList
{
public:
    ~ObjectStore() override;
    virtual void DestroyObject(void* p) = 0;

    void DestroyCurrent();  // destroy and remove the item at current
    void DestroyAll();
};

template <class T>
class TObjectStoreAbstract : public ObjectStore
{
public:
    ~TObjectStoreAbstract() override { DestroyAll(); }
    void DestroyObject(void* p) override { DestroyObject(static_cast<T*>(p)); }
    virtual void DestroyObject(T* p) { delete p; }
};

template <class T>
class TObjectStore : public TObjectStoreAbstract<T>
{
public:
    ~TObjectStore() override {}
};
