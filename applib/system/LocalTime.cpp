// LocalMinute: localtime_r and strftime.
#include "LocalTime.h"

#include <ctime>

// Turns seconds into local date text, and assigns text only after every step succeeds.
bool LocalMinute(long long seconds, Estring& text)
{
    const time_t t = static_cast<time_t>(seconds);
    struct tm broken;
    // Casting back catches a time_t too narrow to hold seconds.
    if (static_cast<long long>(t) != seconds || localtime_r(&t, &broken) == nullptr)
        return false;
    char buffer[64];
    if (strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &broken) == 0)
        return false;
    text = buffer;
    return true;
}
