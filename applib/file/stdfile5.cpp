// StdFile gets: one text line, read byte by byte through the buffer.
#include "StdFile.h"

int StdFile::gets(char* line, int max)
{
    if (max <= 0)
        return lastError;
    int stored = 0;
    char c;
    while (stored < max - 1) {
        if (read(&c, 1, nullptr) != 0 || c == '\n' || c == 0)
            break;
        line[stored++] = c;
    }
    // A last line without a line feed is a line; the end shows next time.
    if (stored > 0)
        lastError = 0;
    while (stored > 0 && (line[stored - 1] == '\r' || line[stored - 1] == '\n'))
        stored--;
    line[stored] = 0;
    return lastError;
}
