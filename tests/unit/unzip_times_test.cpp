// DOS date and time clamping, and the Meter's percentage.
#include <gtest/gtest.h>

#include "unzip/unzip.h"

namespace {

// Packs a DOS time word: hours in bits 11-15, minutes in bits 5-10, and seconds halved in bits
// 0-4. Nothing is masked, so a value wider than its field would spill into the next one.
uint16_t DosTime(unsigned hours, unsigned minutes, unsigned halfSeconds) {
    return static_cast<uint16_t>((hours << 11) | (minutes << 5) | halfSeconds);
}
// Packs a DOS date word: years since 1980 in bits 9-15, month in bits 5-8, day in bits 0-4.
uint16_t DosDate(unsigned years, unsigned month, unsigned day) {
    return static_cast<uint16_t>((years << 9) | (month << 5) | day);
}

// The rows show the clamp. Half-seconds above 29, minutes above 59 and hours above 23 drop to
// those maxima. A month or day of 0 becomes 1, and months above 12 become 12. A day is checked
// only against 31, not against its month.
TEST(ClampDosDateTime, EachFieldIntoItsRange) {
    struct Case {
        const char* what;
        uint16_t date, time;
        uint16_t clampedDate, clampedTime;
    } cases[] = {
        {"all ones time is 23:59:58", DosDate(26, 6, 15), 0xFFFF, DosDate(26, 6, 15), DosTime(23, 59, 29)},
        {"seconds 60", DosDate(26, 6, 15), DosTime(12, 30, 30), DosDate(26, 6, 15), DosTime(12, 30, 29)},
        {"minutes 60", DosDate(26, 6, 15), DosTime(12, 60, 3), DosDate(26, 6, 15), DosTime(12, 59, 3)},
        {"hours 24", DosDate(26, 6, 15), DosTime(24, 0, 0), DosDate(26, 6, 15), DosTime(23, 0, 0)},
        {"day 0 month 0 is 1 January", DosDate(44, 0, 0), 0, DosDate(44, 1, 1), 0},
        {"month 15 is December", DosDate(10, 15, 20), 0, DosDate(10, 12, 20), 0},
        {"month 13", DosDate(10, 13, 1), 0, DosDate(10, 12, 1), 0},
        {"31 April passes", DosDate(20, 4, 31), 0, DosDate(20, 4, 31), 0},
        {"valid stays", DosDate(127, 12, 31), DosTime(23, 59, 29), DosDate(127, 12, 31), DosTime(23, 59, 29)},
        {"zero words", 0, 0, DosDate(0, 1, 1), 0},
    };
    for (const Case& c : cases) {
        uint16_t date = c.date, time = c.time;
        ClampDosDateTime(&date, &time);
        EXPECT_EQ(date, c.clampedDate) << c.what;
        EXPECT_EQ(time, c.clampedTime) << c.what;
    }
}

// MeterPercentage is done * 100 / total, computed in 64 bits and cut to its low 16 bits, with a
// total of 0 giving 100. For example, 4294967295 * 100 = 429,496,729,500, which is -100 modulo
// 65536, so the result is 65436.
TEST(MeterPercentage, SixtyFourBitProductLow16Bits) {
    struct Case {
        uint32_t done, total;
        uint16_t position;
    } cases[] = {
        {50000000u, 100000000u, 50},
        {100000000u, 200000000u, 50},     // 10^10 needs more than 32 bits
        {42949673u, 100u, 23593},          // 42,949,673 % cut to 16 bits
        {4000000000u, 4000000000u, 100},
        {4294967295u, 1u, 65436},
        {150u, 100u, 150},                 // not limited to 100
        {1u, 3u, 33},
        {1u, 101u, 0},
        {65535u, 65536u, 99},
        {0u, 0u, 100},                     // a total of 0 counts as complete
        {12345u, 0u, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MeterPercentage(c.done, c.total), c.position) << c.done << " / " << c.total;
}

}  // namespace
