// CStreamReadNameList: the name set as a stream of NUL-terminated names, the
// form in which tar reads a list of files given with --null -T -.
#pragma once

#include "FnStringCollection.h"
#include "StreamReadBase.h"

// A name cannot hold a NUL, so the list says exactly which bytes each name
// has: no quoting, no escapes, no name taken for an option. Names come in
// the set's order. The set must not change while the stream is read.
class CStreamReadNameList : public CStreamReadBase
{
public:
    explicit CStreamReadNameList(FnStringCollection& names);

    // Fills buffer with as many bytes of the list as fit; false at its end
    // (this stream never fails).
    bool Read(void* buffer, int& length) override;

private:
    FnStringCollection& names;  // not owned
    int index;                  // the name being delivered
    int offset;                 // its bytes delivered so far; length + 1 once its NUL is out
};
