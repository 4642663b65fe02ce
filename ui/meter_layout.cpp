// Geometry of the Meter's paint: the bar fills from the left in proportion
// to position / range, and the text is centred over the whole control.
#include "ui.h"

MeterLayout ComputeMeterLayout(int32_t width, int32_t height, uint16_t range, uint16_t position,
                               int32_t textHeight) {
    // A range of 0 would divide by zero: it shows as an empty bar.
    if (range == 0) {
        range = 1;
        position = 0;
    }
    MeterLayout layout;
    // Signed 32-bit product: a control narrower than 32768 pixels times a
    // 16-bit position cannot overflow.  A position above the range is not
    // clamped; the fill then simply covers the whole control.
    layout.Filled = width * static_cast<int32_t>(position) / static_cast<int32_t>(range);
    layout.TextX = width / 2;
    // A quarter of the spare height, rounded toward minus infinity: the top
    // of the text cell sits above the control when the text is taller.
    layout.TextY = (height - textHeight) >> 2;
    return layout;
}
