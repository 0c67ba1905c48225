// ReserveLarge: the room asked for, the contents kept, below and above the
// size that is advised for huge pages.
#include <gtest/gtest.h>

#include <vector>

#include "ReserveLarge.h"

TEST(ReserveLarge, GivesTheRoomAndKeepsTheContents)
{
    for (size_t bytes : {size_t{100}, size_t{1} << 20, (size_t{5} << 20) + 3}) {
        SCOPED_TRACE(bytes);
        std::vector<unsigned char> buffer = {1, 2, 3};
        ReserveLarge(buffer, bytes);
        EXPECT_GE(buffer.capacity(), bytes);
        EXPECT_EQ(buffer, (std::vector<unsigned char>{1, 2, 3}));
        // The room is ordinary memory: filled and read back whole.
        buffer.resize(bytes, 0xA5);
        EXPECT_EQ(buffer[bytes - 1], 0xA5);
        EXPECT_EQ(buffer[2], 3);
        const unsigned char* before = buffer.data();
        ReserveLarge(buffer, bytes / 2);
        EXPECT_EQ(buffer.data(), before) << "room enough already: nothing moves";
    }
}

TEST(ReserveLarge, ProduceIntoRoomKeepsWhatWasWrittenOrNothing)
{
    std::vector<unsigned char> out = {9};
    EXPECT_TRUE(ProduceIntoRoom(size_t{4} << 20, out, [](unsigned char* room, size_t bound, size_t& produced) {
        room[0] = 7;
        room[bound - 1] = 8;
        produced = 1;
        return true;
    }));
    EXPECT_EQ(out, (std::vector<unsigned char>{7})) << "only the bytes produced";
    const std::vector<unsigned char> before = out;
    EXPECT_FALSE(ProduceIntoRoom(16, out, [](unsigned char* room, size_t, size_t& produced) {
        room[0] = 1;
        produced = 1;
        return false;
    }));
    EXPECT_FALSE(ProduceIntoRoom(16, out, [](unsigned char*, size_t, size_t& produced) {
        produced = 17;  // a count beyond the room is never believed
        return true;
    }));
    EXPECT_EQ(out, before) << "a failed produce leaves out alone";
}
