// The four stream interfaces that every stream and filter of zotar implements.
//
// The read contract, for every Read in the system:
//
//   bool Read(void* buffer, int& length)
//     on entry  length = room in buffer
//     true      length = bytes delivered (possibly fewer than asked; a stream
//               may now and then deliver 0 and is then simply called again)
//     false     nothing delivered, nothing more can be: at the end of the data
//               GetReadError() is still errNone; after a failure it holds why.
//               length carries no meaning after false.
//
// Write either takes all bytes or fails with its error record set. A write
// chain ends with one CloseAll on its top stream, or, after any failure,
// with one AbortAll: a failed stream is abandoned, never finished. Filters
// never own the stream below them; whoever builds a chain destroys it top
// first.
//
// The abort contract, for every write stream:
//
//   void Abort()
//     after it  nothing more reaches the stream below: no trailer, end
//               marker or index; output held back is dropped, and work in
//               flight on other threads has ended. Whoever reads what did
//               get out sees a stream cut short, which the format's own
//               test rejects. Later Write and Close fail.
//     no-op     after a completed Close, and after an earlier Abort.
//
// A stream destroyed without a completed Close is abandoned, not finished.
#pragma once

#include "StreamError.h"

class IStreamRead
{
public:
    virtual ~IStreamRead() {}
    virtual bool Read(void* buffer, int& length) = 0;
    virtual bool ReadBlock(void* buffer, int count) = 0;  // exactly count bytes or false
    virtual bool Skip(long long count) = 0;               // discard count bytes
    virtual bool gets(Estring& line) = 0;                 // one text line
    virtual EStreamError& GetReadError() = 0;
};

class IStreamReadFilter : public IStreamRead
{
public:
    virtual void SetInput(IStreamRead* input) = 0;
    // Once Read has said false with errNone: how many bytes of the input
    // behind the filter's data belong to none of it (a decompressor's
    // trailing data after its last stream), counted from the first non-zero
    // one to the input's end; zero padding alone is 0. They are no failure
    // of the filter: whether they may be ignored is for its caller to judge.
    virtual long long TrailingBytes() const = 0;
};

class IStreamWrite
{
public:
    virtual ~IStreamWrite() {}
    virtual bool Write(const void* data, int length) = 0;
    virtual bool Close() = 0;     // finish this stream only
    virtual bool CloseAll() = 0;  // finish this stream and all below it
    virtual void Abort() = 0;     // abandon this stream only
    virtual void AbortAll() = 0;  // abandon this stream and all below it
    virtual EStreamError& GetWriteError() = 0;
};

// What Write and Close answer after Abort: false, with the record in error.
inline bool RefuseAfterAbort(EStreamError& error)
{
    error = EStreamError::Abandoned();
    return false;
}

class IStreamWriteFilter : public IStreamWrite
{
public:
    virtual void SetOutput(IStreamWrite* output) = 0;
};
