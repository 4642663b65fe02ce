// MeterPercentage as the stub's compiler builds it for 32-bit x86, checked
// under Wine against a plain 64-bit computation: the same table and random
// operands as the native unit test.  Prints the first mismatches and exits
// with 1 when there is any.
#include <stdio.h>

#include "meter_percentage_cases.h"
#include "unzip/unzip.h"

int main() {
    int failures = 0;
    for (const MeterPercentageCase& c : MeterPercentageCases) {
        uint16_t position = MeterPercentage(c.done, c.total);
        if (position != c.position && failures++ < 10)
            printf("%u / %u: %u instead of %u\n", c.done, c.total, position, c.position);
    }
    uint32_t state = 2463534242u;
    for (int i = 0; i < MeterRandomPairs; ++i) {
        uint32_t done = NextMeterOperand(&state), total = NextMeterOperand(&state);
        uint16_t position = MeterPercentage(done, total), expected = MeterPercentageReference(done, total);
        if (position != expected && failures++ < 10)
            printf("%u / %u: %u instead of %u\n", done, total, position, expected);
    }
    printf("%d mismatches in %d cases and %d random pairs\n", failures,
           int(sizeof MeterPercentageCases / sizeof MeterPercentageCases[0]), int(MeterRandomPairs));
    return failures != 0;
}
