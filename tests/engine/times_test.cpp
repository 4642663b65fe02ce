// DOS date and time clamping, and the Meter's percentage.
#include <gtest/gtest.h>

#include "meter_percentage_cases.h"
#include "unzip/unzip.h"

namespace {

// Packs a DOS time word: hours in bits 11–15, minutes in bits 5–10, and seconds halved in bits
// 0–4, so DosTime(23, 59, 29) stands for 23:59:58.
uint16_t DosTime(unsigned hours, unsigned minutes, unsigned halfSeconds) {
    return static_cast<uint16_t>((hours << 11) | (minutes << 5) | halfSeconds);
}
// Packs a DOS date word: years from 1980 in bits 9–15, month in bits 5–8, day in bits 0–4.
uint16_t DosDate(unsigned years, unsigned month, unsigned day) {
    return static_cast<uint16_t>((years << 9) | (month << 5) | day);
}

// Each field is clamped on its own. In the all-ones time word, hours 31 become 23, minutes 63
// become 59 and half-seconds 31 become 29. A day is never checked against its month's length, as
// the 31 April case shows.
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
        // Clamps copies so that each case's expected words stay as written for the comparison.
        uint16_t date = c.date, time = c.time;
        ClampDosDateTime(&date, &time);
        EXPECT_EQ(date, c.clampedDate) << c.what;
        EXPECT_EQ(time, c.clampedTime) << c.what;
    }
}

TEST(MeterPercentage, SixtyFourBitProductLow16Bits) {
    // Each case pairs done and total operands with the meter position they must give.
    for (const MeterPercentageCase& c : MeterPercentageCases)
        EXPECT_EQ(MeterPercentage(c.done, c.total), c.position) << c.done << " / " << c.total;
}

TEST(MeterPercentage, SameAsSixtyFourBitDivision) {
    // A fixed seed gives the same operand sequence on every run. The loop stops after ten
    // mismatches so that one fault cannot flood the output.
    uint32_t state = 2463534242u;
    int failures = 0;
    for (int i = 0; i < MeterRandomPairs && failures < 10; ++i) {
        uint32_t done = NextMeterOperand(&state), total = NextMeterOperand(&state);
        uint16_t expected = MeterPercentageReference(done, total);
        if (MeterPercentage(done, total) != expected) {
            ADD_FAILURE() << done << " / " << total << ": " << MeterPercentage(done, total)
                          << " instead of " << expected;
            ++failures;
        }
    }
}

}  // namespace
