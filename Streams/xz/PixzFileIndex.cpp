// CPixzFileIndex: the byte layout of pixz's file index.
#include "PixzFileIndex.h"

#include <cstring>

namespace {

// 0xDBAE14D62E324CA6, little endian.
const unsigned char pixzMagic[8] = {0xA6, 0x4C, 0x32, 0x2E, 0xD6, 0x14, 0xAE, 0xDB};
const size_t offsetBytes = 8;

// Shifts instead of copying memory, so the bytes come out little endian on any host: 258 becomes
// 2, 1 and six zeros.
void AppendOffset(std::vector<unsigned char>& bytes, long long offset)
{
    unsigned long long value = static_cast<unsigned long long>(offset);
    for (size_t i = 0; i < offsetBytes; i++)
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Reverses AppendOffset, starting from the highest byte; p must have offsetBytes readable bytes.
unsigned long long OffsetAt(const unsigned char* p)
{
    unsigned long long value = 0;
    for (size_t i = offsetBytes; i-- > 0;)
        value = value << 8 | p[i];
    return value;
}

// pixz's own test: the last path component begins with "._".
bool IsForkName(const Estring& name)
{
    const char* base = strrchr(name.str(), '/');
    base = base != nullptr ? base + 1 : name.str();
    return base[0] == '.' && base[1] == '_';
}

}  // namespace

void CPixzFileIndex::MemberAt(const Estring& name, long long offset)
{
    // A negative pendingStart means nothing is pending; 0 is a real offset. After RecordAt(1024),
    // a fork at 2048 and a member at 3072, the member's entry gets 1024.
    if (pendingStart < 0)
        pendingStart = offset;
    // Returns with pendingStart still set, which hands the fork's offset to the next entry.
    if (IsForkName(name))
        return;
    entries.push_back({std::string(name.str(), static_cast<size_t>(name.length())), pendingStart});
    pendingStart = -1;
}

// Only the first record of a run sets the offset; later ones leave it alone.
void CPixzFileIndex::RecordAt(long long offset)
{
    if (pendingStart < 0)
        pendingStart = offset;
}

bool CPixzFileIndex::MayStartIndex(const void* data, size_t length)
{
    return length >= sizeof pixzMagic && memcmp(data, pixzMagic, sizeof pixzMagic) == 0;
}

// A rejected index leaves due as it was, and the entries gathered so far are untouched either way.
bool CPixzFileIndex::TakeOldIndex(const std::vector<unsigned char>& data, long long offset)
{
    if (!IsIndex(data, offset))
        return false;
    due = true;
    return true;
}

bool CPixzFileIndex::IsIndex(const std::vector<unsigned char>& data, long long offset)
{
    if (offset < 0 || data.size() < sizeof pixzMagic || memcmp(data.data(), pixzMagic, sizeof pixzMagic) != 0)
        return false;
    const unsigned char* p = data.data();
    size_t at = sizeof pixzMagic;
    unsigned long long previous = 0;
    bool first = true;
    for (;;) {
        // When the data stops right after an entry, the search covers zero bytes and finds
        // nothing, so an index without its closing entry is refused.
        const void* nul = memchr(p + at, 0, data.size() - at);
        if (nul == nullptr)
            return false;
        size_t nameLength = static_cast<size_t>(static_cast<const unsigned char*>(nul) - (p + at));
        size_t next = at + nameLength + 1;
        // The NUL lies inside data, so next is at most data.size() and the subtraction cannot
        // wrap.
        if (data.size() - next < offsetBytes)
            return false;
        unsigned long long value = OffsetAt(p + next);
        next += offsetBytes;
        // An empty name is the closing entry, and it may also be the first one, for an index
        // without members.
        if (nameLength == 0)
            return next == data.size() && value == static_cast<unsigned long long>(offset) &&
                   (first || value > previous);
        // Equal offsets are refused as well as falling ones. The first flag lets the first entry
        // stand at 0, which is also the starting value of previous.
        if ((!first && value <= previous) || value >= static_cast<unsigned long long>(offset))
            return false;
        previous = value;
        first = false;
        at = next;
    }
}

// Replaces what bytes held. One member "a" gives 8 + 10 + 9 = 27 bytes: magic, entry, closing
// entry. An offset still pending after the last member is not written. IsIndex accepts the result
// only at position dataEnd.
void CPixzFileIndex::Build(long long dataEnd, std::vector<unsigned char>& bytes) const
{
    bytes.assign(pixzMagic, pixzMagic + sizeof pixzMagic);
    for (const TEntry& entry : entries) {
        bytes.insert(bytes.end(), entry.name.begin(), entry.name.end());
        bytes.push_back(0);
        AppendOffset(bytes, entry.offset);
    }
    bytes.push_back(0);
    AppendOffset(bytes, dataEnd);
}
