// A store of heap Estrings that can split a text into fields.
#pragma once

#include "Estring.h"
#include "ObjectList.h"

class EstringStore : public TObjectStore<Estring>
{
public:
    EstringStore();
    ~EstringStore() override;

    // Appends the fields of s separated by sep outside quote stretches
    // (quote 0: no quoting); returns the number of fields appended.
    int Split(const Estring& s, char sep, char quote);

    Estring* Get(int i) { return static_cast<Estring*>((*this)[i]); }
};

// Splits a "key sep value ; comment" line; false when there is no value.
bool ParseLineES(const Estring& line, char sep, Estring& key, Estring& value);
bool ParseLine(const Estring& line, char sep, char* key, char* value);
