// Cases for MeterPercentage, shared by the native unit test and the check
// that runs the stub's own 32-bit build of it under Wine: a table of values
// around its limits, and pseudo-random operands of every magnitude compared
// with a plain 64-bit computation.
#pragma once

#include <stdint.h>

struct MeterPercentageCase {
    uint32_t done, total;
    uint16_t position;
};

static const MeterPercentageCase MeterPercentageCases[] = {
    {50000000u, 100000000u, 50},
    {100000000u, 200000000u, 50},     // 10^10 needs more than 32 bits
    {42949672u, 42949673u, 99},       // the last done whose product fits
    {42949673u, 42949673u, 100},      // the first that does not
    {42949673u, 100u, 23593},         // 42,949,673 % cut to 16 bits
    {4000000000u, 4000000000u, 100},
    {4294967295u, 4294967295u, 100},
    {4294967294u, 4294967295u, 99},
    {2147483648u, 4294967295u, 50},   // remainder and rest near 2^31
    {4294967295u, 2147483648u, 199},
    {4294967295u, 1u, 65436},
    {4294967295u, 3u, 21812},        // 143,165,576,500 cut to 16 bits
    {150u, 100u, 150},                // not limited to 100
    {1u, 3u, 33},
    {2u, 3u, 66},
    {1u, 101u, 0},
    {1u, 100u, 1},
    {65535u, 65536u, 99},
    {0u, 1u, 0},
    {0u, 0u, 100},                    // a total of 0 counts as complete
    {12345u, 0u, 100},
};

// What the percentage means, in 64 bits.
static inline uint16_t MeterPercentageReference(uint32_t done, uint32_t total) {
    if (total == 0) return 100;
    return static_cast<uint16_t>(static_cast<uint64_t>(done) * 100u / total);
}

// xorshift32; each operand is shifted right by a random amount so that small
// and large values, and done above and below total, all come up often.
static inline uint32_t NextMeterOperand(uint32_t* state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return x >> (x & 31);
}
enum { MeterRandomPairs = 1000000 };
