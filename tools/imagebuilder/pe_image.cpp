#include "pe_image.h"

#include <algorithm>

namespace imagebuilder {

const char PayloadSectionName[8] = {'_', 'v', 'o', 'r', 'p', 'a', 'x', '_'};

// Offsets within the NT headers (signature at 0, file header at 4, optional
// header at 24).
enum : uint32_t {
    NumberOfSectionsAt = 6,
    SizeOfOptionalHeaderAt = 20,
    MagicAt = 24,
    SizeOfInitializedDataAt = 32,
    AddressOfEntryPointAt = 40,
    SectionAlignmentAt = 56,
    FileAlignmentAt = 60,
    SizeOfImageAt = 80,
    SizeOfHeadersAt = 84,
    Pe32Magic = 0x10B,
};

// Offsets within a section header.
enum : uint32_t {
    VirtualSizeAt = 8,
    VirtualAddressAt = 12,
    SizeOfRawDataAt = 16,
    PointerToRawDataAt = 20,
    CharacteristicsAt = 36,
};

static bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

PeLayout ParsePeImage(const Bytes& b) {
    if (b.size() < DosHeaderSize || !HasBytesAt(b, 0, "MZ", 2))
        throw BuildError("stub is not an executable (no MZ header)");
    PeLayout pe;
    pe.ntHeadersOffset = Get32(b, 60);
    const uint64_t nt = pe.ntHeadersOffset;
    if (nt + NtHeadersSize > b.size() || !HasBytesAt(b, nt, "PE\0\0", 4))
        throw BuildError("stub has no PE header");
    if (Get16(b, nt + MagicAt) != Pe32Magic) throw BuildError("stub is not a 32-bit (PE32) image");
    pe.sectionCount = Get16(b, nt + NumberOfSectionsAt);
    pe.sectionTableOffset = uint32_t(nt + 24 + Get16(b, nt + SizeOfOptionalHeaderAt));
    pe.entryPoint = Get32(b, nt + AddressOfEntryPointAt);
    pe.sectionAlignment = Get32(b, nt + SectionAlignmentAt);
    pe.fileAlignment = Get32(b, nt + FileAlignmentAt);
    pe.sizeOfHeaders = Get32(b, nt + SizeOfHeadersAt);
    if (!IsPowerOfTwo(pe.sectionAlignment) || !IsPowerOfTwo(pe.fileAlignment))
        throw BuildError("stub's section or file alignment is not a power of two");
    if (pe.sectionCount == 0) throw BuildError("stub has no sections");
    if (pe.sectionTableOffset + uint64_t(pe.sectionCount) * SectionHeaderSize > b.size())
        throw BuildError("stub's section table runs past the end of the file");

    pe.lowestRawOffset = pe.sizeOfHeaders;
    bool anyRaw = false;
    uint64_t virtualEnd = 0;
    for (uint32_t i = 0; i < pe.sectionCount; ++i) {
        uint64_t h = pe.sectionTableOffset + uint64_t(i) * SectionHeaderSize;
        uint32_t raw = Get32(b, h + PointerToRawDataAt);
        uint32_t rawSize = Get32(b, h + SizeOfRawDataAt);
        if (i == 0) pe.firstSectionRawOffset = raw;
        if (HasBytesAt(b, h, PayloadSectionName, 8)) pe.hasPayloadSection = true;
        if (raw != 0 && rawSize != 0) {
            pe.lowestRawOffset = anyRaw ? std::min(pe.lowestRawOffset, raw) : raw;
            anyRaw = true;
        }
        uint32_t virtualSize = Get32(b, h + VirtualSizeAt);
        uint64_t end = uint64_t(Get32(b, h + VirtualAddressAt)) + std::max(virtualSize, rawSize);
        virtualEnd = std::max(virtualEnd, end);
    }
    virtualEnd = AlignUp(virtualEnd, pe.sectionAlignment);
    if (virtualEnd > 0xFFFFFFFFu) throw BuildError("stub's sections end beyond 4 GiB");
    pe.virtualEnd = uint32_t(virtualEnd);
    return pe;
}

// The section's raw data holds the whole payload, but only its first bytes
// (the text block) are mapped: VirtualSize is that small and SizeOfRawData
// the payload's.  The PE format allows SizeOfRawData above VirtualSize (the
// loader then maps VirtualSize bytes and reads no more of the file), and
// the stub reads the payload from its file by offset.  So the image in
// memory stays small whatever the archive's size, and a file cut short
// behind the text block still loads, and its stub reports the damage,
// instead of the loader refusing the file.
PayloadSection AddPayloadSection(Bytes& b, uint64_t payloadSize, uint32_t mappedSize) {
    const PeLayout pe = ParsePeImage(b);
    const uint64_t nt = pe.ntHeadersOffset;

    // The new header goes behind the last one; it must stay inside the
    // headers the loader maps and in front of every section's raw data, in
    // bytes that hold nothing yet.
    const uint64_t header = pe.sectionTableOffset + uint64_t(pe.sectionCount) * SectionHeaderSize;
    const uint64_t room = std::min<uint64_t>(pe.lowestRawOffset, pe.sizeOfHeaders);
    if (header + SectionHeaderSize > room)
        throw BuildError("no room for another section header in the stub: the section table ends at " +
                         std::to_string(header) + " and the first section's raw data starts at " +
                         std::to_string(room));
    for (uint64_t i = header; i < header + SectionHeaderSize; ++i)
        if (b.at(i) != 0)
            throw BuildError("no room for another section header in the stub: bytes " +
                             std::to_string(header) + ".." +
                             std::to_string(header + SectionHeaderSize - 1) + " are in use");

    const uint64_t raw = AlignUp(b.size(), pe.fileAlignment);
    const uint64_t rawSize = AlignUp(payloadSize, pe.fileAlignment);
    // The image's own limit, far below, is checked on its plan (PlannedFile).
    if (raw + rawSize > 0xFFFFFFFFu)
        throw BuildError("the payload section would end beyond 4 GiB, where the PE format cannot point");
    // A VirtualSize of 0 would make some loaders take SizeOfRawData instead.
    const uint32_t virtualSize = std::max<uint32_t>(1, uint32_t(std::min<uint64_t>(mappedSize, rawSize)));
    const uint64_t sizeOfImage = uint64_t(pe.virtualEnd) + AlignUp(virtualSize, pe.sectionAlignment);

    std::copy(PayloadSectionName, PayloadSectionName + 8, b.begin() + header);
    Put32(b, header + VirtualSizeAt, virtualSize);
    Put32(b, header + VirtualAddressAt, pe.virtualEnd);
    Put32(b, header + SizeOfRawDataAt, uint32_t(rawSize));
    Put32(b, header + PointerToRawDataAt, uint32_t(raw));
    Put32(b, header + CharacteristicsAt, SectionInitialisedData | SectionMemoryRead);

    Put16(b, nt + NumberOfSectionsAt, uint16_t(pe.sectionCount + 1));
    Put32(b, nt + SizeOfImageAt, uint32_t(sizeOfImage));
    Put32(b, nt + SizeOfInitializedDataAt,
          uint32_t(Get32(b, nt + SizeOfInitializedDataAt) + rawSize));

    b.resize(raw, 0);
    return {uint32_t(raw), uint32_t(rawSize), virtualSize};
}

}  // namespace imagebuilder
