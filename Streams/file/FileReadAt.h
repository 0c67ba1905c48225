// CFileReadAt: reads a regular file at given offsets, for copying old data.
#pragma once

#include "Estring.h"

// Opened read only by name; only a regular file is accepted, since only
// such a file gives the same bytes when read again at an offset.
class CFileReadAt
{
public:
    CFileReadAt() {}
    ~CFileReadAt();
    CFileReadAt(const CFileReadAt&) = delete;
    CFileReadAt& operator=(const CFileReadAt&) = delete;

    // 0 when the file is open; an errno value, or EINVAL for a file that is
    // not a regular file.
    int Open(const Estring& name);
    // Exactly count bytes at offset into buffer: 0, an errno value, or
    // EIO when the file ends before them.
    int ReadAt(void* buffer, long long count, long long offset);
    // The file's length now: 0 with length set, or an errno value.
    int Length(long long& length) const;
    bool IsOpen() const { return fd >= 0; }
    // The descriptor, for a copy inside the kernel; -1 when not open.
    int Fd() const { return fd; }

private:
    int fd = -1;
};
