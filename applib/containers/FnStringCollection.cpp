// FnStringCollection: the user's member names, sorted once, unique by bytes.
#include "FnStringCollection.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Readable bytes after the last name in the pool while it is sorted, so
// that names can be compared eight bytes at a time.
const size_t poolPadding = 8;

// Case-insensitive order first (ASCII letters folded), so that names
// differing only in case stand together; byte order between them makes
// the order total. One pass over both names from byte i on, where they
// are equal so far.
int CompareNames(const char* a, const char* b, size_t i = 0)
{
    int tie = 0;
    for (;; i++) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x == y) {
            if (x == 0)
                return tie;
            continue;
        }
        unsigned fx = x >= 'A' && x <= 'Z' ? x + 0x20u : x, fy = y >= 'A' && y <= 'Z' ? y + 0x20u : y;
        if (fx != fy)
            return fx < fy ? -1 : 1;
        if (tie == 0)
            tie = x < y ? -1 : 1;
    }
}

// CompareNames for names in the padded pool: the common start, which
// lists of paths have plenty of, is passed over a word at a time.
int ComparePooled(const char* a, const char* b)
{
    size_t i = 0;
    for (;; i += 8) {
        uint64_t x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        bool hasZero = ((x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL) != 0;
        if (x != y || hasZero)
            return CompareNames(a, b, i);
    }
}

}  // namespace

FnStringCollection::FnStringCollection() : settled(true) {}

FnStringCollection::~FnStringCollection() {}

void FnStringCollection::AddString(const Estring& s)
{
    starts.push_back(pool.size());
    pool.append(s.str(), static_cast<size_t>(s.length()) + 1);
    settled = false;
}

int FnStringCollection::GetCount()
{
    Settle();
    return static_cast<int>(names.size());
}

Estring* FnStringCollection::Get(int i)
{
    Settle();
    return &names[static_cast<size_t>(i)];
}

bool FnStringCollection::Contains(const Estring& s)
{
    Settle();
    const char* base = pool.data();
    auto at = std::lower_bound(starts.begin(), starts.end(), s.str(), [base](size_t start, const char* key) {
        return CompareNames(base + start, key) < 0;
    });
    return at != starts.end() && strcmp(base + *at, s.str()) == 0;
}

// The names are sorted by their places in the pool; a name added twice is
// then kept once. The Estrings are made afresh, in order.
void FnStringCollection::Settle()
{
    if (settled)
        return;
    pool.append(poolPadding, '\0');
    const char* base = pool.data();
    std::sort(starts.begin(), starts.end(), [base](size_t a, size_t b) {
        return ComparePooled(base + a, base + b) < 0;
    });
    pool.resize(pool.size() - poolPadding);
    auto last = std::unique(starts.begin(), starts.end(), [base](size_t a, size_t b) {
        return strcmp(base + a, base + b) == 0;
    });
    starts.erase(last, starts.end());
    names.clear();
    names.reserve(starts.size());
    for (size_t start : starts)
        names.emplace_back(base + start);
    settled = true;
}
