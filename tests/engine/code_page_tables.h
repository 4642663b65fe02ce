// The character tables that make_code_pages writes (code_pages_gen.cpp).
#pragma once

#include <cstdint>

namespace winpath {

struct CodePageTable {
    int number;
    int leadFirst, leadLast, leadFirst2, leadLast2;   // lead byte ranges; 0 when none
    const uint16_t* single;      // [byte]: its character, 0 when none (or a lead byte)
    const uint16_t* pairs;       // [row of the lead byte * 256 + second byte]; null when single-byte
    const uint16_t* preferred;   // (character, bytes) of characters with several byte sequences
    int preferredCount;
};

extern const CodePageTable CodePageTables[];
extern const int CodePageTableCount;

}  // namespace winpath
