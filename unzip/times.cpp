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

// done * 100 needs more than 32 bits once done passes 42,949,672, so the
// product is taken in 64 bits.  The position is not limited to 100 and is
// passed on as its low 16 bits.  A total of 0 (an archive the builder found
// without data) counts as complete: 100.
uint16_t MeterPercentage(uint32_t done, uint32_t total) {
    if (total == 0) return 100;
    return static_cast<uint16_t>(static_cast<uint64_t>(done) * 100u / total);
}
