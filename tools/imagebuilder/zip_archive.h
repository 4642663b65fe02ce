// The parts of a ZIP archive the builder needs: the end-of-central-directory
// record, the central directory's entries, and normalisation of the local
// headers for a reader that never looks at the central directory.
#pragma once

#include "bytes.h"

namespace imagebuilder {

extern const char LocalHeaderSignature[4];
extern const char CentralHeaderSignature[4];
extern const char EndRecordSignature[4];
extern const char SpanningSignature[4];

enum : uint32_t {
    LocalHeaderSize = 30,
    CentralHeaderSize = 46,
    EndRecordSize = 22,
    DescriptorSize = 16,           // signature, CRC-32, both sizes
    EncryptionHeaderSize = 12,
    FlagEncrypted = 0x1,
    FlagDataDescriptor = 0x8,
};

struct ZipEntry {
    std::string name;
    uint32_t centralHeaderOffset = 0;
    uint16_t flags = 0;   // of the central header
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint32_t localHeaderOffset = 0;
};

struct ZipLayout {
    uint32_t endRecordOffset = 0;
    uint32_t centralDirectoryOffset = 0;
    uint32_t centralDirectorySize = 0;
    std::vector<ZipEntry> entries;            // in central directory order
    uint64_t totalUncompressedSize = 0;
};

// Finds the end record (searching back from the end, so a comment or bytes
// appended after the archive are allowed) and reads the central directory.
// Refuses Zip64 archives, archives of several disks and broken directories.
ZipLayout ParseZipArchive(const Bytes& archive);

struct NormaliseSummary {
    uint32_t entries = 0;
    uint32_t dataDescriptors = 0;      // entries with general flag bit 3
    uint32_t localHeadersFilled = 0;   // local CRC/sizes taken from the central directory
    uint32_t signaturesAdded = 0;      // descriptors that lacked PK 07 08
};

// Returns the archive with every data-descriptor entry's local header
// carrying its CRC-32 and sizes, and every data descriptor in its 16-byte
// form with signature; offsets behind an inserted signature move with it.
Bytes NormaliseArchive(const Bytes& archive, NormaliseSummary* summary);

}  // namespace imagebuilder
