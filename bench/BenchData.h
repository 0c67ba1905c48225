// The data the compression benchmarks share: text from /usr/include with
// stretches of random bytes, the mix an archive of sources with a few
// binaries gives.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

inline std::string MakeBenchData(size_t size)
{
    std::string text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator("/usr/include", std::filesystem::directory_options::skip_permission_denied)) {
        if (text.size() >= size)
            break;
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (text.empty())
        text = "no headers found; plain filler text\n";
    // Every 1 MiB of text is followed by 128 KiB of random bytes.
    std::mt19937 rng(42);
    std::string data;
    data.reserve(size);
    size_t from = 0;
    while (data.size() < size) {
        size_t n = std::min<size_t>(1 << 20, text.size() - from);
        data.append(text, from, n);
        from = (from + n) % text.size();
        for (int i = 0; i < 128 * 1024; ++i)
            data += static_cast<char>(rng());
    }
    data.resize(size);
    return data;
}
