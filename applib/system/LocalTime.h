// LocalMinute: a point in time as the local clock shows it, to the minute.
#pragma once

#include "Estring.h"

// seconds since 1970 (UTC) as "YYYY-MM-DD HH:MM" in the process's time zone
// (TZ), as tar -tv shows a member's time. False when the time cannot be
// broken down (it lies beyond what the C library can represent).
bool LocalMinute(long long seconds, Estring& text);
