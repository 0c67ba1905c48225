// CheckTrailingData: what bytes behind an archive's compressed data mean for a pass over it.
#pragma once

#include "Estring.h"
#include "StatusLine.h"

// count bytes after the compressed data start no stream of it. Behind a
// complete tar archive (endSeen: its end-of-archive marker went by) no
// reader looks at them: a warning says they are left out, as gzip warns of
// trailing garbage, and the result is true. Behind tar data that did not
// end they may be a stream whose first bytes were damaged, holding members
// the pass would silently miss: false, with the reason printed. label: the
// archive's name as a message shows it.
bool CheckTrailingData(long long count, bool endSeen, CStatusLine& statusLine, const Estring& label);
