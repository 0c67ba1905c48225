// CheckTrailingData: the warning or the refusal for bytes behind the compressed data.
#include "TrailingData.h"

// Lets a count of zero pass silently; otherwise endSeen alone decides between a warning with true
// and a refusal with false.
bool CheckTrailingData(long long count, bool endSeen, CStatusLine& statusLine, const Estring& label)
{
    if (count == 0)
        return true;
    // Chooses the wording: 1 gives "1 byte", "starts" and "before it", while 2 gives "2 bytes",
    // "start" and "before them".
    const bool one = count == 1;
    if (endSeen) {
        statusLine.Print(stderr, esprintf("zotar: %s: %lld %s of trailing data after the compressed data ignored\n",
                                          label.str(), count, one ? "byte" : "bytes"));
        return true;
    }
    statusLine.Print(stderr, esprintf("zotar: %s: %lld %s after the compressed data %s no stream of it, and the "
                                      "tar data before %s lacks its end-of-archive marker\n",
                                      label.str(), count, one ? "byte" : "bytes", one ? "starts" : "start",
                                      one ? "it" : "them"));
    return false;
}
