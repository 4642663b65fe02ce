// ZIP CRC-32: the reflected CRC of ISO 3309 (polynomial 0xEDB88320), one
// table and one running value for the prefix check, the entries and the
// cipher's key update.
#include "startup.h"

uint32_t Crc32Table[256];
uint32_t RunningCrc32;

uint32_t Crc32TableEntry(unsigned value) {
    uint32_t c = 0;
    uint32_t v = value;
    for (int bit = 0; bit < 8; ++bit) {
        c = ((c ^ v) & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        v >>= 1;
    }
    return c;
}

void BuildCrc32Table() {
    for (unsigned n = 0; n < 256; ++n) Crc32Table[n] = Crc32TableEntry(n);
}

// Neither presets nor complements: each user starts at 0xFFFFFFFF and
// complements after its last block.
void UpdateCrc32(const uint8_t* block, uint32_t length) {
    uint32_t crc = RunningCrc32;
    while (length--) crc = Crc32Table[(crc ^ *block++) & 0xFF] ^ (crc >> 8);
    RunningCrc32 = crc;
}
