// Small inputs made in the tests: a PE32 stub with a settings record, ZIP
// archives in the shapes that streaming writers produce, and a reader that
// walks an archive the way the stub does (local headers only).
#pragma once

#include <string>
#include <vector>

#include "bytes.h"
#include "zip_archive.h"

namespace imagebuilder::test {

struct StubShape {
    uint16_t sectionCount = 2;        // .text and .data; more are empty headers
    uint32_t sizeOfHeaders = 0x400;
    uint32_t entryPoint = 0x1234;
    bool secondMarker = false;        // another copy of the marker in .data, behind the record
};

enum : uint32_t {
    StubRecordOffset = 0x610,         // inside .data's raw data
    StubFirstSectionRaw = 0x400,
    StubNtHeaders = 0x80,
    StubSectionAlignment = 0x1000,
    StubFileAlignment = 0x200,
};

Bytes MakeStub(const StubShape& shape = {});

// How an entry's sizes and CRC are written.
enum class Deferral {
    None,                 // in the local header, no descriptor
    Descriptor,           // local header zero, 16-byte descriptor with signature
    DescriptorNoSignature,  // local header zero, 12-byte descriptor
};

struct EntrySpec {
    std::string name;
    std::string data;
    bool deflate = false;
    Deferral deferral = Deferral::None;
    std::string comment;   // in its central header
};

Bytes MakeZip(const std::vector<EntrySpec>& entries, const std::string& comment = "");

// Data in front of the archive, `count` bytes of 'x', with the archive's
// offsets adjusted as zip -A leaves them.
Bytes WithDataInFront(const Bytes& zip, uint32_t count);

// An archive of one stored entry, "zeros", of `zeros` zero bytes with
// their true CRC-32, written to `path`; the zeros are a hole in the file,
// so that it takes no room on disk.  Besides the zeros the archive has
// ZeroArchiveFrame bytes: a local header and a central header each with
// the name, and the end record.
enum : uint32_t {
    ZeroArchiveNameSize = 5,   // "zeros"
    ZeroArchiveFrame = LocalHeaderSize + ZeroArchiveNameSize + CentralHeaderSize + ZeroArchiveNameSize + EndRecordSize,
};
void WriteZeroArchive(const std::string& path, uint32_t zeros);

struct WalkedEntry {
    std::string name;
    std::string data;
};

// Reads the archive front to back as the stub does: local headers carry
// the sizes and CRC, a flagged descriptor is 16 bytes after the data, the
// first central header ends the useful part and the end record ends the
// walk.  Fails the current test on anything the stub would refuse.
std::vector<WalkedEntry> WalkLikeStub(const Bytes& archive);

// Reads a spanned set as the stub does: disk by disk from `firstOffset` of
// the first file, changing disks only when a read comes up short (a
// signature or local header is then read again from the new disk's start;
// entry data goes on there), passing over the spanning signature and
// unknown words, and ending at the first central header.  Fails the test
// where the stub would stop with an error.
std::vector<WalkedEntry> WalkSpannedLikeStub(const std::vector<Bytes>& disks, uint64_t firstOffset);

// A wait for the tool of `seconds`, times EXTRACTOR_TIMEOUT_SCALE (set by
// CTest for slow machines; 1 when unset), in milliseconds.
int ScaledMilliseconds(int seconds);

std::string TempDir();                      // fresh folder for one test
bool HaveTool(const std::string& name);     // on PATH
int RunShell(const std::string& command);   // exit status of sh -c
// The command's stdout; its exit status, and the peak resident memory of
// the shell and of the commands it waited for (ru_maxrss, in KiB).
std::string CaptureShell(const std::string& command, int* status = nullptr, long* peakKilobytes = nullptr);

}  // namespace imagebuilder::test
