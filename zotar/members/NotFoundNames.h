// ReportNotFound: the names that matched no member, one line each on standard error.
#pragma once

#include "FnStringCollection.h"
#include "MemberNameMatcher.h"

// "zotar: NAME: not found in archive" for each name of names that matcher
// never found, names escaped. Standard error writes each call at once, so a
// long list goes out in pieces.
void ReportNotFound(FnStringCollection& names, const CMemberNameMatcher& matcher);
