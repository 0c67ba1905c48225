// EstringStore: a store of strings, and Split, which fills it with fields.
#include "EstringStore.h"

EstringStore::EstringStore() {}

EstringStore::~EstringStore() {}

// Inside quotes a doubled quote stands for one quote character. A quote of
// 0 never matches, because the walk ends at the terminator.
int EstringStore::Split(const Estring& s, char sep, char quote)
{
    Estring cur(20u);
    int fields = 1;
    bool quoted = false;
    for (const char* p = s.str(); *p; p++) {
        if (*p == quote) {
            quoted = !quoted;
            if (!quoted && p[1] == quote) {
                cur += quote;
                p++;
                quoted = true;
            }
        } else if (*p == sep && !quoted) {
            AddObject(new Estring(cur));
            fields++;
            cur.clear();
        } else {
            cur += *p;
        }
    }
    AddObject(new Estring(cur));
    return fields;
}
