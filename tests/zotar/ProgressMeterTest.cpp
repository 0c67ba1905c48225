// The text of the progress line.
#include <gtest/gtest.h>

#include "ProgressMeter.h"

namespace {

TEST(ProgressMeter, Describe)
{
    const long long MiB = 1 << 20;
    const struct
    {
        long long done;
        long long total;
        double seconds;
        const char* text;
        long long packed = 0;
    } cases[] = {
        {0, 1000, 1.0, "zotar: 0 B of 1000 B (0%), 0 B/s"},
        {512, 1024, 2.0, "zotar: 512 B of 1.0 KiB (50%), 256 B/s, 0:02 left"},
        {3 * MiB, 12 * MiB, 1.5, "zotar: 3.0 MiB of 12.0 MiB (25%), 2.0 MiB/s, 0:05 left"},
        {MiB, 7201 * MiB, 1.0, "zotar: 1.0 MiB of 7.0 GiB (0%), 1.0 MiB/s, 2:00:00 left"},
        {5 * MiB, 5 * MiB, 2.0, "zotar: 5.0 MiB of 5.0 MiB (100%), 2.5 MiB/s"},
        {0, 0, 1.0, "zotar: 0 B of 0 B (100%), 0 B/s"},
        // A pipe: the size is unknown.
        {3 * MiB, -1, 2.0, "zotar: 3.0 MiB, 1.5 MiB/s"},
        // An update's tar is packing once the archive has been read.
        {5 * MiB, 5 * MiB, 2.0, "zotar: 5.0 MiB of 5.0 MiB (100%), 2.5 MiB/s; tar: 3.0 KiB", 3072},
        {3 * MiB, -1, 2.0, "zotar: 3.0 MiB, 1.5 MiB/s; tar: 1.5 MiB", 3 * MiB / 2},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(CProgressMeter::Describe(c.done, c.total, c.seconds, c.packed).str(), c.text);
}

}  // namespace
