// A self-extractor image: the stub with the payload section `_vorpax_`
// (settings text block, then the ZIP archive) and its settings record filled.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "bytes.h"
#include "io.h"
#include "pe_image.h"
#include "zip_archive.h"

namespace imagebuilder {

extern const char SettingsMarker[8];   // "XKT" 01 "sfx" 02

enum : uint32_t {
    SettingsRecordSize = 58,
    TextBlockLimit = 1256,
    FolderLimit = 260,
    IntroLimit = 513,
    TitleLimit = 64,
    InfoLimit = 511,
    FlagOverwrite = 0x2,
    FlagKeepTitle = 0x10,
    FlagAskPassword = 0x100,
    FlagAuto = 0x200,
    FlagCrcFromSectionTable = 0x800,
    FlagSpannedSet = 0x1000,
    FlagSpannedUsesExe = 0x8000,
    FlagTitleDialog = 0x40000,
    FlagIntroYesNo = 0x80000,
    FlagIntroOkCancel = 0x100000,   // with FlagIntroYesNo
    StubLimit = 16 << 20,           // a stub is a few tens of kilobytes
};

struct RecordField {
    const char* name;
    uint32_t offset;   // within the record
    uint32_t width;    // 2 or 4 bytes
};
extern const RecordField RecordFields[8];
const RecordField& FindRecordField(const std::string& name);   // throws on an unknown name

uint32_t ReadRecordField(const Bytes& image, uint32_t recordOffset, const RecordField& field);
void WriteRecordField(Bytes& image, uint32_t recordOffset, const RecordField& field, uint32_t value);
inline uint32_t ReadRecordField(const Bytes& image, uint32_t recordOffset, const char* name) {
    return ReadRecordField(image, recordOffset, FindRecordField(name));
}

// In the ANSI code page already (see text.h).
struct TextBlockStrings {
    std::string folder, unused, intro, title, info;
};

// The five strings, each with its NUL; refuses any over its limit, counted
// in bytes as the self-extractor's buffers count them.
Bytes MakeTextBlock(const TextBlockStrings& strings);

// The first occurrence of the marker: the record.  Throws when it is
// missing or the file ends within the record.
uint32_t FindSettingsRecord(const Bytes& stub);

// Refuses a stub that already carries a payload: a finished self-extractor.
void CheckBareStub(const Bytes& stub);

// The prefix CRC as the stub checks it: over [start, ArchiveOffset) of the
// file, where the record (and so ArchiveOffset and the flags) is the first
// marker and its stored-CRC field counts as zero; start is 0, or with flag
// 0x800 e_lfanew + 248.  A prefix that the file does not reach is cut at
// the file's end.
uint32_t ComputePrefixCrc(const Bytes& image);
uint32_t ComputePrefixCrc(Sink& image);

struct ImageOptions {
    bool textBlock = true;
    TextBlockStrings text;
    uint32_t flags = 0;
    bool crc = true;    // false: StoredPrefixCrc 0
    bool raw = false;   // pack the archive byte for byte, unchecked
    std::vector<std::pair<std::string, uint32_t>> sets;   // --set FIELD=VALUE
    bool setAfterCrc = false;
};

struct Image {
    Bytes bytes;                    // filled only by the in-memory BuildImage
    uint64_t fileSize = 0;
    PeLayout stub;                  // the stub's headers as they were
    uint32_t recordOffset = 0;
    uint32_t sectionOffset = 0;     // raw data of `_vorpax_` (0: no section added)
    PayloadSection section;
    uint32_t payloadOffset = 0;     // text block, or archive without one
    uint32_t textBlockSize = 0;     // 0 without a text block
    uint32_t archiveOffset = 0;
    uint32_t archiveSize = 0;
    ZipLayout archive;              // offsets within the archive as packed
    NormaliseSummary summary;
    bool normalised = false;
    uint32_t flags = 0;             // SettingsFlags as written
};

// What the payload section carries after the text block.
struct PayloadArchive {
    uint64_t size = 0;                  // bytes that `write` appends
    std::function<void(Sink&)> write;   // the archive, a spanned set's first part, or nothing
    ZipLayout layout;      // of the whole archive
    bool endRecordHere = true;   // else EndRecordOffset is 0
    // Pad in front of the text block instead of behind the archive, so the
    // file ends with the archive's last byte (a spanned set's first disk,
    // where the stub moves on to the next disk at the end of the file).
    bool padInFront = false;
};

// An image as planned before anything of it is written: everything in
// front of the archive, and so the file's size.
struct ImageHead {
    Image image;        // as it will be written, fileSize included
    Bytes bytes;        // the stub with the payload section added, up to the archive
    uint32_t pad = 0;   // zeros behind the archive
};

// Plans the image around an archive that is already in its final form
// (`archive.write` is not called).
ImageHead PlanImageHead(const Bytes& stub, const PayloadArchive& archive, const ImageOptions& options);
// Writes the planned image, the archive through `archive.write`.
Image WriteImage(const ImageHead& head, const PayloadArchive& archive, Sink& out);
// Both.
Image AssembleImage(const Bytes& stub, const PayloadArchive& archive, const ImageOptions& options, Sink& out);

// A single self-extractor, planned: the archive checked and normalised
// (unless options.raw), the ask-password flag set when an entry is
// encrypted, and the image around it.
struct ImagePlan {
    ArchivePlan archive;
    ImageHead head;
};
ImagePlan PlanImage(const Bytes& stub, const Source& zip, const ImageOptions& options);
Image WriteImage(const Source& zip, const ImagePlan& plan, Sink& out);
// Both.
Image BuildImage(const Bytes& stub, const Source& zip, const ImageOptions& options, Sink& out);
// The same in memory, into image.bytes.
Image BuildImage(const Bytes& stub, const Bytes& zip, const ImageOptions& options);

// Resolves a damage offset: a number (decimal or 0x hex), or
// record|text|archive|section|dos|pe followed by +N or -N.
uint64_t ResolveImageOffset(const std::string& spec, const Image& image);

// Parses a decimal or 0x-hexadecimal 32-bit value.
uint32_t ParseNumber(const std::string& text, const std::string& what);

}  // namespace imagebuilder
