// The name set read as a NUL-separated list.
#include "StreamReadNameList.h"

#include <cstring>

CStreamReadNameList::CStreamReadNameList(FnStringCollection& names) : names(names), index(0), offset(0) {}

bool CStreamReadNameList::Read(void* buffer, int& length)
{
    char* out = static_cast<char*>(buffer);
    int filled = 0;
    while (filled < length && index < names.GetCount()) {
        const Estring& name = *names.Get(index);
        // The name's bytes and its terminating NUL, which str() holds too.
        int take = name.length() + 1 - offset;
        if (take > length - filled)
            take = length - filled;
        memcpy(out + filled, name.str() + offset, static_cast<size_t>(take));
        filled += take;
        offset += take;
        if (offset == name.length() + 1) {
            index++;
            offset = 0;
        }
    }
    length = filled;
    return filled > 0;
}
