/*
 * Checks ComputeMeterLayout, which returns a progress bar's filled width and the position of its
 * text. The rows pin down three results: Filled is width * position / range, truncated, 0 when
 * range is 0 and not limited to the width. TextX is width / 2. TextY is (height - textHeight) / 4,
 * rounded down, so (10 - 19) / 4 gives -3.
 */
#include <gtest/gtest.h>

#include "ui/ui.h"

namespace {

struct LayoutCase {
    const char* name;
    int32_t width, height;
    uint16_t range, position;
    int32_t textHeight;
    int32_t filled, x, y;
};

// The last two rows take the 16-bit inputs to their ends; 30000 * 65535 = 1,966,050,000 still fits
// int32_t.
const LayoutCase kLayoutCases[] = {
    {"quarter done", 326, 18, 100, 25, 13, 81, 163, 1},
    {"fresh meter shows half", 326, 18, 100, 50, 13, 163, 163, 1},
    {"nothing done", 326, 18, 100, 0, 13, 0, 163, 1},
    {"all done", 326, 18, 100, 100, 13, 326, 163, 1},
    {"range zero is an empty bar", 326, 18, 0, 70, 13, 0, 163, 1},
    {"position above range is not clamped", 326, 18, 100, 150, 13, 489, 163, 1},
    {"fill truncates", 3, 10, 2, 1, 8, 1, 1, 0},
    {"odd width centres left of middle", 7, 12, 10, 5, 4, 3, 3, 2},
    {"text taller than control goes above it", 326, 10, 100, 25, 13, 81, 163, -1},
    {"much taller text floors the quarter", 326, 10, 100, 25, 19, 81, 163, -3},
    {"full 16-bit values do not overflow", 32767, 20, 65535, 65535, 0, 32767, 16383, 5},
    {"large position over small range", 30000, 20, 1, 65535, 0, 30000 * 65535, 15000, 5},
};

TEST(MeterLayout, FillAndTextPosition) {
    for (const LayoutCase& c : kLayoutCases) {
        MeterLayout layout = ComputeMeterLayout(c.width, c.height, c.range, c.position, c.textHeight);
        EXPECT_EQ(layout.Filled, c.filled) << c.name;
        EXPECT_EQ(layout.TextX, c.x) << c.name;
        EXPECT_EQ(layout.TextY, c.y) << c.name;
    }
}

}  // namespace
