// Fuzz target: the pax record reader of the member-removal filter.
//
// Input layout: the last byte chooses the mode. Even: the rest is the data
// of an 'x' header, read as text up to its first NUL. Odd: the rest drives
// a FuzzedDataProvider that writes well-formed records ("path", "size",
// "linkpath", "GNU.sparse.name" in any letter case, other keys) mixed with
// lines that are no record, and the reader must find exactly what was
// written.
#include "FuzzStreams.h"
#include "StreamFilterReadTarRemove.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <string>
#include <strings.h>

using namespace fuzzsupport;

namespace {

using TInfo = CStreamFilterReadTarRemove::TExtendedInfo;

std::string Text(const Estring& s) { return std::string(s.str(), static_cast<size_t>(s.length())); }

bool SameInfo(const TInfo& a, const TInfo& b)
{
    return Text(a.name) == Text(b.name) && Text(a.sparseName) == Text(b.sparseName) &&
           Text(a.linkName) == Text(b.linkName) && a.paxSize == b.paxSize && a.hasPaxSize == b.hasPaxSize;
}

// Arbitrary text: what comes out must come from the text, a second pass
// changes nothing, and a field that the text does not set keeps its value.
void CheckRawText(const std::string& bytes)
{
    Estring text = Estring::FromBytes(bytes.data(), static_cast<int>(bytes.size()));
    TInfo fresh;
    CStreamFilterReadTarRemove::ReadPaxRecords(text, fresh);
    FUZZ_CHECK(fresh.paxSize >= -1);
    FUZZ_CHECK(Text(text).find(Text(fresh.name)) != std::string::npos);
    FUZZ_CHECK(Text(text).find(Text(fresh.sparseName)) != std::string::npos);

    TInfo again = fresh;
    CStreamFilterReadTarRemove::ReadPaxRecords(text, again);
    FUZZ_CHECK(SameInfo(fresh, again));

    TInfo preset;
    preset.name = "preset-name";
    preset.sparseName = "preset-sparse";
    preset.linkName = "preset-link";
    preset.paxSize = 77;
    preset.hasPaxSize = true;
    CStreamFilterReadTarRemove::ReadPaxRecords(text, preset);
    FUZZ_CHECK(Text(preset.linkName) == Text(fresh.linkName) ||
               (fresh.linkName.length() == 0 && preset.linkName == "preset-link"));
    FUZZ_CHECK(Text(preset.name) == Text(fresh.name) || (fresh.name.length() == 0 && preset.name == "preset-name"));
    FUZZ_CHECK(Text(preset.sparseName) == Text(fresh.sparseName) ||
               (fresh.sparseName.length() == 0 && preset.sparseName == "preset-sparse"));
    FUZZ_CHECK(preset.paxSize == fresh.paxSize || (fresh.paxSize == 0 && preset.paxSize == 77));
    FUZZ_CHECK(preset.hasPaxSize == fresh.hasPaxSize || (!fresh.hasPaxSize && preset.paxSize == 77));
}

// One record: the length counts the whole record, its own digits included.
std::string Record(const std::string& key, const std::string& value)
{
    std::string body = " " + key + "=" + value + "\n";
    size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length)
        length++;
    return std::to_string(length) + body;
}

// A "size" value as the filter reads it: decimal digits only; empty takes
// back an earlier size (0); anything else, or too large, is unusable (-1).
long long SizeValue(const std::string& value)
{
    long long size = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return -1;
        if (size > (LLONG_MAX - (c - '0')) / 10)
            return -1;
        size = size * 10 + (c - '0');
    }
    return size;
}

// A key spelt with its letters' case chosen by mask bits.
std::string Spelling(const char* key, uint32_t mask)
{
    std::string s = key;
    for (size_t i = 0; i < s.size(); i++) {
        if (((mask >> (i % 32)) & 1) == 0)
            continue;
        char c = s[i];
        if (c >= 'a' && c <= 'z')
            s[i] = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            s[i] = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::string Without(std::string s, const std::string& banned)
{
    for (char& c : s)
        if (banned.find(c) != std::string::npos)
            c = '_';
    return s;
}

bool IsKnownKey(const std::string& key)
{
    for (const char* known : {"path", "size", "linkpath", "GNU.sparse.name"})
        if (key.size() == strlen(known) && strncasecmp(key.c_str(), known, key.size()) == 0)
            return true;
    return false;
}

void CheckWrittenRecords(FuzzedDataProvider& fdp)
{
    std::string text;
    TInfo expected;
    int count = fdp.ConsumeIntegralInRange<int>(0, 12);
    TInfo beforeLast;
    size_t lastStart = 0;
    bool lastIsRecord = false;
    for (int i = 0; i < count; i++) {
        beforeLast = expected;
        lastStart = text.size();
        int kind = fdp.ConsumeIntegralInRange<int>(0, 6);
        uint32_t mask = fdp.ConsumeIntegral<uint32_t>();
        std::string value = Without(fdp.ConsumeRandomLengthString(300), std::string(1, '\0'));
        lastIsRecord = true;
        switch (kind) {
        case 0:
            text += Record(Spelling("path", mask), value);
            expected.name = Estring::FromBytes(value.data(), static_cast<int>(value.size()));
            break;
        case 1:
            value = std::string(mask % 3, '0') + std::to_string(fdp.ConsumeIntegral<uint64_t>() >> (mask % 64));
            [[fallthrough]];
        case 2:
            text += Record(Spelling("size", mask), value);
            expected.paxSize = SizeValue(value);
            expected.hasPaxSize = !value.empty();
            break;
        case 3:
            text += Record(Spelling("GNU.sparse.name", mask), value);
            expected.sparseName = Estring::FromBytes(value.data(), static_cast<int>(value.size()));
            break;
        case 4: {
            std::string key = Without(value.substr(0, mask % 24), "=");
            if (IsKnownKey(key))
                key += "_";
            text += Record(key, value);
            break;
        }
        case 6:
            text += Record(Spelling("linkpath", mask), value);
            expected.linkName = Estring::FromBytes(value.data(), static_cast<int>(value.size()));
            break;
        default:
            // No length in front: skipped up to its line feed.
            text += "z" + Without(value, "\n") + "\n";
            lastIsRecord = false;
            break;
        }
    }
    // A record is only whole with its line feed: without it the last one
    // counts for nothing, as long as no line feed inside it lets the reader
    // pick up again in the middle.
    size_t lastLineFeed = text.empty() ? std::string::npos : text.rfind('\n', text.size() - 2);
    bool singleLine = lastLineFeed == std::string::npos || lastLineFeed < lastStart;
    if (lastIsRecord && singleLine && fdp.ConsumeBool()) {
        text.pop_back();
        expected = beforeLast;
    }

    TInfo info;
    CStreamFilterReadTarRemove::ReadPaxRecords(Estring::FromBytes(text.data(), static_cast<int>(text.size())), info);
    FUZZ_CHECK(SameInfo(info, expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    if ((data[size - 1] & 1) == 0) {
        CheckRawText(std::string(reinterpret_cast<const char*>(data), size - 1));
        return 0;
    }
    FuzzedDataProvider fdp(data, size - 1);
    CheckWrittenRecords(fdp);
    return 0;
}
