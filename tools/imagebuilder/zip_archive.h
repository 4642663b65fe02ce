// The parts of a ZIP archive the builder needs: the end-of-central-directory
// record and the central directory, the checks that every entry can be
// read the way the self-extractor reads it (front to back, trusting only
// local headers), and the copy of the archive into the image with its local
// headers completed.  Archives are read by offset and copied in pieces, so
// the builder's memory does not grow with the archive.
#pragma once

#include <string>

#include "bytes.h"
#include "io.h"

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
    FlagStrongEncryption = 0x40,
    FlagUtf8Name = 0x800,
    MethodStored = 0,
    MethodDeflated = 8,
    MethodAes = 99,                // WinZip AES: the real method is in an extra field
    NameLimit = 200,               // the self-extractor's buffer for an entry name
};

struct ZipEntry {
    std::string name;
    uint32_t centralHeaderOffset = 0;
    uint16_t flags = 0;   // of the central header
    uint16_t method = 0;
    uint16_t time = 0;    // DOS time and date
    uint16_t date = 0;
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint32_t localHeaderOffset = 0;
};

struct ZipLayout {
    uint32_t endRecordOffset = 0;
    uint32_t endRecordLength = EndRecordSize;   // with its comment
    uint32_t centralDirectoryOffset = 0;
    uint32_t centralDirectorySize = 0;
    std::vector<ZipEntry> entries;            // in central directory order
    uint64_t totalUncompressedSize = 0;
};

// Finds the end record (searching back from the end, so a comment or bytes
// appended after the archive are allowed) and reads the central directory.
// Refuses Zip64 archives, archives of several disks and broken directories.
ZipLayout ParseZipArchive(const Source& archive);
ZipLayout ParseZipArchive(const Bytes& archive);

struct NormaliseSummary {
    uint32_t entries = 0;
    uint32_t dataDescriptors = 0;      // entries with general flag bit 3
    uint32_t localHeadersFilled = 0;   // local CRC/sizes taken from the central directory
    uint32_t signaturesAdded = 0;      // descriptors that lacked PK 07 08
    uint32_t encrypted = 0;            // entries with general flag bit 0
    uint64_t droppedInFront = 0;       // bytes in front of the first entry, left out
    std::vector<std::string> warnings;
};

// What the image gets of an archive: the source bytes [begin, end) with
// the edits applied, and the layout of the result.
struct ArchivePlan {
    uint64_t begin = 0, end = 0;
    std::vector<Edit> edits;     // sorted by `at`, not overlapping
    uint64_t size = 0;           // of the result
    ZipLayout layout;            // of the result
    NormaliseSummary summary;
};

// Checks that the self-extractor can read every entry of the archive and
// plans the copy: data in front of the first entry and behind the end
// record is left out, every data-descriptor entry's local header gets its
// CRC-32 and sizes, and every descriptor its signature; the directory's
// offsets follow.  Refuses, with one line naming the entry and the reason,
// what the self-extractor cannot unzip.  With `raw`, the archive is taken
// byte for byte, unchecked (for tests that need broken images).
ArchivePlan PlanArchive(const Source& archive, bool raw);

// Copies the planned archive into `out`, a megabyte at a time.
void CopyArchive(const Source& archive, const ArchivePlan& plan, Sink& out);

// The planned archive in memory (tests).
Bytes NormaliseArchive(const Bytes& archive, NormaliseSummary* summary);

}  // namespace imagebuilder
