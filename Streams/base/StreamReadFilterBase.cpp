// Read-filter base: the shared read operations over the filter's own Read.
#include "StreamReadFilterBase.h"

#include "StreamReadBase.h"

bool CStreamReadFilterBase::ReadBlock(void* buffer, int count) { return StreamReadBlock(*this, buffer, count); }
bool CStreamReadFilterBase::Skip(long long count) { return StreamSkip(*this, count); }
bool CStreamReadFilterBase::gets(Estring& line) { return StreamGets(*this, line, 256); }
