// The prefix check's arithmetic, kept apart from the file reading.
#include "startup.h"

enum {
    DosHeaderSize = 64,
    NewHeaderField = 60,       // e_lfanew
    NtHeadersSize = 248,       // signature, file header, 32-bit optional header
    StoredCrcField = 8,        // offset of StoredPrefixCrc in the record
};

static uint32_t ReadLittle32(const uint8_t* at) {
    return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

uint32_t SectionTableOffset(const uint8_t* fileStart) {
    return ReadLittle32(fileStart + NewHeaderField) + NtHeadersSize;
}

// A prefix too short to hold the DOS header, or a section table that starts
// beyond the prefix, is refused: the range under the CRC must lie inside it.
int ComputePrefixCrc(uint8_t* copy, uint32_t n, const uint8_t* marker, int fromSectionTable,
                     uint32_t* crc) {
    uint32_t place = 0;
    for (;; ++place) {
        if (n < 8 || place > n - 8) return 0;
        if (copy[place] == marker[0] && !BlocksDiffer(copy + place, marker, 8)) break;
    }
    if (n - place < StoredCrcField + 4) return 0;
    BlockFill(copy + place + StoredCrcField, 0, 4);

    uint32_t start = 0;
    if (fromSectionTable) {
        if (n < DosHeaderSize) return 0;
        uint32_t lfanew = ReadLittle32(copy + NewHeaderField);
        if (lfanew > n || n - lfanew < NtHeadersSize) return 0;
        start = lfanew + NtHeadersSize;
    }
    RunningCrc32 = 0xFFFFFFFFu;
    UpdateCrc32(copy + start, n - start);
    RunningCrc32 = ~RunningCrc32;
    *crc = RunningCrc32;
    return 1;
}
