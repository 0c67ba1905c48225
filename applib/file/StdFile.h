// StdFile: a file descriptor with one 256 KiB buffer that serves reading
// and writing, 64-bit positions and errno results (0 ok, -1 end of file).
#pragma once

#include "Estring.h"

#include <memory>

class StdFile
{
public:
    enum EMode { modeRead = 1, modeWrite = 2, modeCreate = 4, modeAppend = 8, modeInherit = 0x10,
                 // create a new private file: O_CREAT | O_EXCL | O_NOFOLLOW,
                 // permission bits 0600; implies modeWrite
                 modeNew = 0x20 };
    // Recorded only (Linux has no mandatory share locks); shareDenyNone and
    // shareDenyRead make rewind read the file afresh.
    enum EShare { shareDenyNone = 0, shareDenyRead = 1, shareDenyWrite = 2, shareDenyReadWrite = 3 };
    // Archives pass through here whole: with 4 KiB a system call, the calls
    // cost more than the copying of an uncompressed archive.
    enum { bufferSize = 262144 };

    // --- construction
    StdFile();
    // Opens name when it is not null; check lastError afterwards.
    StdFile(const char* name, int mode, int share);
    ~StdFile();  // close()
    StdFile(const StdFile&) = delete;
    StdFile& operator=(const StdFile&) = delete;

    // Every int result is also left in lastError: 0, an errno value, or -1
    // for end of file. Once lastError is non-zero, read and write return it
    // and do nothing until open, flush, close, a successful positioning, or
    // gets storing a byte resets it. Operations other than open and close
    // on a closed file give EBADF.

    // --- opening and closing
    int open(const char* name, int mode, int share);  // closes an open file first
    // Opens a duplicate of the descriptor fd (standard input is 0), which
    // stays open itself when this file is closed; closes an open file first.
    int openDuplicate(int fd, int mode, int share);
    // Takes the open descriptor fd as its own, positioned where it is;
    // closes an open file first. name is for the record only.
    int attach(int fd, const char* name, int share);
    int close();   // flush and close; 0 without a file; the flush error wins
    int discard(); // drop the waiting bytes, then close; close's result
    int flush();   // write out waiting bytes; EBADF without a file (lastError 0)
    int sync();    // flush, then fsync(2)

    // --- data
    // Up to n bytes; *got (if not null) receives the count. 0 when at least
    // one byte came, -1 when none did because the file ended.
    int read(void* dest, int n, int* got);
    // Buffers n bytes; they reach the file when the buffer is full, on
    // flush, on a switch to reading, on positioning and on close.
    int write(const void* src, int n);
    // One line without its LF and trailing CRs (a NUL also ends a line); a
    // line longer than max - 1 bytes comes in pieces. 0 for a line, -1 at
    // end of file with nothing stored.
    int gets(char* line, int max);

    // --- positions (logical: where the next read or write takes place)
    int seek(long long offset);    // relative to the logical position
    int setptr(long long pos);     // inside the buffered range: no system call
    int rewind();
    long long getptr() const;
    long long size();              // fstat size (waiting bytes not counted); -1 on failure

    bool isOpen() const { return handle >= 0; }
    int fd() const { return handle; }

    int lastError;

private:
    void init();
    void resetBuffer();
    int setHandlePtr(long long pos);

    int handle;          // -1 when no file is open
    std::unique_ptr<char[]> ioBuffer;
    int bufIndex;        // writing: bytes waiting; reading: bytes handed out
    unsigned bufFilled;  // reading: valid bytes in ioBuffer; 0 while writing
    int writing;
    long long handlePos; // offset of the descriptor's file pointer
    char share;
    Estring name;
};
