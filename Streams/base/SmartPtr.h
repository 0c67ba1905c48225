// TSmartPtr: sole owner of one heap stream, deleted through its interface.
#pragma once

template <class T>
class TSmartPtr
{
public:
    explicit TSmartPtr(T* p = nullptr) : ptr(p) {}
    ~TSmartPtr() { delete ptr; }
    TSmartPtr(const TSmartPtr&) = delete;
    TSmartPtr& operator=(const TSmartPtr&) = delete;

    T* operator->() const { return ptr; }
    T& operator*() const { return *ptr; }
    T* get() const { return ptr; }
    explicit operator bool() const { return ptr != nullptr; }

private:
    T* ptr;
};
