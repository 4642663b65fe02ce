// The PE32 headers of the stub, as far as the builder reads and extends them.
#pragma once

#include "bytes.h"

namespace imagebuilder {

extern const char PayloadSectionName[8];   // "_vorpax_"

enum : uint32_t {
    DosHeaderSize = 64,
    NtHeadersSize = 248,   // signature, file header, 224-byte PE32 optional header
    SectionHeaderSize = 40,
    SectionInitialisedData = 0x40,
    SectionMemoryRead = 0x40000000,
};

struct PeLayout {
    uint32_t ntHeadersOffset = 0;        // e_lfanew
    uint16_t sectionCount = 0;
    uint32_t sectionTableOffset = 0;     // from SizeOfOptionalHeader
    uint32_t sectionAlignment = 0;
    uint32_t fileAlignment = 0;
    uint32_t sizeOfHeaders = 0;
    uint32_t entryPoint = 0;             // AddressOfEntryPoint
    uint32_t firstSectionRawOffset = 0;  // raw data of the first section in the table
    uint32_t lowestRawOffset = 0;        // where the first section's raw data begins in the file
    uint32_t virtualEnd = 0;             // end of the last section in memory, aligned
    bool hasPayloadSection = false;      // a `_vorpax_` section is already there
};

PeLayout ParsePeImage(const Bytes& image);

struct PayloadSection {
    uint32_t rawOffset = 0;     // PointerToRawData
    uint32_t rawSize = 0;       // SizeOfRawData
    uint32_t virtualSize = 0;   // VirtualSize
};

// Adds the header of the section `_vorpax_` to the stub `head`, whose raw
// data (`payloadSize` bytes, padded to FileAlignment) will follow the stub
// in the file, and pads `head` up to where that raw data starts.  Only the
// first `mappedSize` bytes of the section are mapped into memory.
PayloadSection AddPayloadSection(Bytes& head, uint64_t payloadSize, uint32_t mappedSize);

}  // namespace imagebuilder
