// SkipFlagged: a read filter's Skip that marks what it delivers as skipped.
#pragma once

#include "StreamReadFilterBase.h"

// The block-reporting decompressors report only blocks whose every byte
// went out through Read: the base Skip reads through the filter's own Read,
// with skipping set meanwhile so that Read can tell.
inline bool SkipFlagged(CStreamReadFilterBase& filter, bool& skipping, long long count)
{
    skipping = true;
    bool ok = filter.CStreamReadFilterBase::Skip(count);
    skipping = false;
    return ok;
}
