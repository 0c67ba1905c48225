// The read operations that every read stream builds on its own Read.
#include "StreamReadBase.h"

#include <vector>

bool StreamReadBlock(IStreamRead& stream, void* buffer, int count)
{
    char* p = static_cast<char*>(buffer);
    while (count > 0) {
        int n = count;
        if (!stream.Read(p, n))
            return false;
        p += n;
        count -= n;
    }
    return true;
}

bool StreamSkip(IStreamRead& stream, long long count)
{
    char scratch[4096];
    while (count > 0) {
        int n = count > 4096 ? 4096 : static_cast<int>(count);
        if (!stream.Read(scratch, n))
            return false;
        count -= n;
    }
    return true;
}

// One byte per Read: gets serves small text streams, not archive data.
// Carriage returns are dropped wherever they stand; the line ends at a line
// feed, which is not stored.
bool StreamGets(IStreamRead& stream, Estring& line, int initialRoom)
{
    std::vector<char> text;
    text.reserve(initialRoom);
    bool gotAny = false;
    for (;;) {
        char c;
        int n = 1;
        if (!stream.Read(&c, n) || n == 0)
            break;
        gotAny = true;
        if (c == '\n')
            break;
        if (c != '\r')
            text.push_back(c);
    }
    text.push_back('\0');
    line = text.data();
    return gotAny;
}

bool CStreamReadBase::ReadBlock(void* buffer, int count) { return StreamReadBlock(*this, buffer, count); }
bool CStreamReadBase::Skip(long long count) { return StreamSkip(*this, count); }
bool CStreamReadBase::gets(Estring& line) { return StreamGets(*this, line, 4096); }
