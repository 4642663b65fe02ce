// Byte-block helpers used throughout the program.
#include "startup.h"

void* BlockCopy(void* destination, const void* source, uint32_t count) {
    uint8_t* to = static_cast<uint8_t*>(destination);
    const uint8_t* from = static_cast<const uint8_t*>(source);
    while (count--) *to++ = *from++;
    return destination;
}

// Stops at the first difference, so a NUL-terminated text can be compared
// with a keyword without reading past the text's terminator.
int BlocksDiffer(const void* first, const void* second, uint32_t count) {
    const uint8_t* a = static_cast<const uint8_t*>(first);
    const uint8_t* b = static_cast<const uint8_t*>(second);
    for (uint32_t i = 0; i < count; ++i)
        if (a[i] != b[i]) return 1;
    return 0;
}

void* BlockFill(void* block, int value, uint32_t count) {
    uint8_t* at = static_cast<uint8_t*>(block);
    uint32_t byte = static_cast<uint8_t>(value);
    uint32_t word = byte * 0x01010101u;
    for (; count >= 4; count -= 4, at += 4) BlockCopy(at, &word, 4);
    while (count--) *at++ = static_cast<uint8_t>(byte);
    return block;
}
