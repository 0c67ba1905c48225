// The set of member names the user gave: every distinct spelling once, in an
// order that ignores the case of ASCII letters, equal names in byte order.
#pragma once

#include <string>
#include <vector>

#include "Estring.h"

// Names are collected first, their bytes one after another in one pool,
// and put in order at the first read, so that a set of n names costs
// O(n log n) to build, whatever order they come in, and the sort compares
// bytes that lie close together.
// Two spellings that differ only in case are two names: an update hands
// both to tar, and the matcher decides how each one matches.
class FnStringCollection
{
public:
    FnStringCollection();
    ~FnStringCollection();
    FnStringCollection(const FnStringCollection&) = delete;
    FnStringCollection& operator=(const FnStringCollection&) = delete;

    // --- adding
    // Adds a copy of s; a spelling already present is kept once.
    void AddString(const Estring& s);

    // --- reading (each puts the set in order first)
    int GetCount();
    // The i-th name in order, 0 <= i < GetCount(); valid until the next AddString.
    Estring* Get(int i);
    // True when exactly this spelling is present.
    bool Contains(const Estring& s);

private:
    void Settle();

    std::string pool;            // every name added, each ended by a NUL
    std::vector<size_t> starts;  // of the names in pool; in order and unique once settled
    std::vector<Estring> names;  // the settled names, as Get hands them out
    bool settled;
};
