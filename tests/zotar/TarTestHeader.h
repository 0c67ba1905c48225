// Hand-made tar blocks for the filter tests: headers of every kind the
// filter reads, pax records and padded data.
#pragma once

#include <string>
#include <vector>

namespace tartest {

const int kBlock = 512;

// n bytes of a repeating pattern that never forms an all-zero block.
inline std::string Bytes(size_t n, char seed = 'a')
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>(seed + static_cast<char>(i % 23));
    return s;
}

inline std::string Padded(const std::string& data)
{
    size_t rounded = (data.size() + kBlock - 1) / kBlock * kBlock;
    return data + std::string(rounded - data.size(), '\0');
}

inline std::string ZeroBlocks(int n) { return std::string(static_cast<size_t>(n) * kBlock, '\0'); }

// width - 1 octal digits and a NUL.
inline std::string Octal(unsigned long long value, int width)
{
    std::string s(static_cast<size_t>(width), '\0');
    for (int i = width - 2; i >= 0; i--) {
        s[static_cast<size_t>(i)] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    }
    return s;
}

// A big-endian base-256 field: top bit of the first byte set.
inline std::string Base256(unsigned long long value, int width)
{
    std::string s(static_cast<size_t>(width), '\0');
    for (int i = width - 1; i >= 0 && value; i--) {
        s[static_cast<size_t>(i)] = static_cast<char>(value & 0xff);
        value >>= 8;
    }
    s[0] = static_cast<char>(s[0] | 0x80);
    return s;
}

inline void Put(std::string& block, size_t offset, const std::string& bytes)
{
    block.replace(offset, bytes.size(), bytes);
}

// Sets the checksum, so that GNU tar and Python accept the block too.
inline void Checksum(std::string& block)
{
    Put(block, 148, std::string(8, ' '));
    unsigned sum = 0;
    for (unsigned char c : block)
        sum += c;
    Put(block, 148, Octal(sum, 7) + " ");
}

const char kUstarMagic[] = "ustar\0" "00";  // POSIX: magic and version
const char kGnuMagic[] = "ustar  ";         // GNU: 8 bytes with the NUL

// A header with POSIX ustar magic; name goes into the 100-byte name field.
inline std::string Header(const std::string& name, unsigned long long size, char typeflag = '0',
                          const std::string& prefix = std::string())
{
    std::string b(kBlock, '\0');
    Put(b, 0, name.substr(0, 100));
    Put(b, 100, Octal(0644, 8));
    Put(b, 108, Octal(0, 8));
    Put(b, 116, Octal(0, 8));
    Put(b, 124, Octal(size, 12));
    Put(b, 136, Octal(0, 12));
    b[156] = typeflag;
    Put(b, 257, std::string(kUstarMagic, 8));
    Put(b, 345, prefix.substr(0, 155));
    Checksum(b);
    return b;
}

// Header and padded data of a plain member.
inline std::string Member(const std::string& name, const std::string& data, char typeflag = '0')
{
    return Header(name, data.size(), typeflag) + Padded(data);
}

// An extension header of the given type with its padded data.
inline std::string Extension(char typeflag, const std::string& data)
{
    return Header(typeflag == 'x' ? "PaxHeaders/member" : "././@LongLink", data.size(), typeflag) + Padded(data);
}

inline std::string LongName(const std::string& name) { return Extension('L', name + '\0'); }

// One pax record; its length counts itself.
inline std::string PaxRecord(const std::string& key, const std::string& value)
{
    size_t body = 1 + key.size() + 1 + value.size() + 1;  // blank, key, '=', value, LF
    size_t length = body + 1;
    while (std::to_string(length).size() + body != length)
        length++;
    return std::to_string(length) + " " + key + "=" + value + "\n";
}

// Start offset of every piece, and the archive they make.
struct TLayout
{
    std::string bytes;
    std::vector<size_t> starts;

    TLayout& operator<<(const std::string& piece)
    {
        starts.push_back(bytes.size());
        bytes += piece;
        return *this;
    }
};

}  // namespace tartest
