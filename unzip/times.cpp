// File times from an entry's DOS date and time, and the Meter's percentage.
#include "unzip.h"

// DOS time: bits 0-4 seconds / 2, 5-10 minutes, 11-15 hours.  DOS date:
// bits 0-4 day, 5-8 month, 9-15 years since 1980.  Each field is clamped on
// its own into the range the system converts; the day is not compared with
// the length of its month.
void ClampDosDateTime(uint16_t* date, uint16_t* time) {
    unsigned t = *time;
    unsigned seconds = t & 0x1F, minutes = (t >> 5) & 0x3F, hours = t >> 11;
    if (seconds > 29) seconds = 29;
    if (minutes > 59) minutes = 59;
    if (hours > 23) hours = 23;
    *time = static_cast<uint16_t>((hours << 11) | (minutes << 5) | seconds);

    unsigned d = *date;
    unsigned day = d & 0x1F, month = (d >> 5) & 0x0F, years = d >> 9;
    if (day == 0) day = 1;
    if (month == 0) month = 1;
    if (month > 12) month = 12;
    *date = static_cast<uint16_t>((years << 9) | (month << 5) | day);
}

// The percentage is floor(done * 100 / total) cut to its low 16 bits.  The
// product needs more than 32 bits once done passes 42,949,672, and a 64-bit
// division would bring in a library routine, so the quotient is taken in two
// parts that stay within 32 bits: done = whole * total + rest gives
//   done * 100 / total = whole * 100 + rest * 100 / total,
// exactly, since rest < total.  The second part comes from a long division
// over the seven bits of 100, most significant first, keeping
// rest * m = part * total + remainder with remainder < total, m being the
// bits of 100 taken so far; every comparison is written so that no sum
// exceeds 32 bits.  whole * 100
// may wrap, but only its low 16 bits matter.
//
// The position is not limited to 100 and is passed on as its low 16 bits.
// A total of 0 (an archive the builder found without data) counts as
// complete: 100.
uint16_t MeterPercentage(uint32_t done, uint32_t total) {
    if (total == 0) return 100;
    const uint32_t whole = done / total, rest = done % total;
    uint32_t part = 0, remainder = 0;
    for (int bit = 6; bit >= 0; --bit) {
        part <<= 1;   // rest * 2m: the remainder doubled may pass total once
        if (remainder >= total - remainder) {
            remainder -= total - remainder;
            ++part;
        } else {
            remainder += remainder;
        }
        if ((100u >> bit) & 1) {
            // rest * (m + 1): the remainder plus rest may pass total once
            if (remainder >= total - rest) {
                remainder -= total - rest;
                ++part;
            } else {
                remainder += rest;
            }
        }
    }
    return static_cast<uint16_t>(whole * 100u + part);
}
