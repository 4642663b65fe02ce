/*
 * Builds a self-extractor image from a bare stub and a ZIP archive. It finds the settings record
 * by its marker, adds a payload section holding the optional text block followed by the archive,
 * fills the record's fields, and stores the prefix CRC. Planning and writing are split:
 * PlanImageHead produces every byte in front of the archive plus a count of trailing zeros.
 * WriteImage then appends those bytes, the archive through its write callback, and the zeros.
 * PlanImage and BuildImage wrap this around an archive read from a Source, while ParseNumber and
 * ResolveImageOffset turn option text into values and file offsets.
 */
#include "image.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace imagebuilder {

// The eight bytes searched for to locate the settings record; the first occurrence in the file is
// taken as the record.
const char SettingsMarker[8] = {'X', 'K', 'T', 1, 's', 'f', 'x', 2};

// Offsets within the 58-byte record; the last field ends exactly at byte 58. BuildComplete is the
// only 2-byte field, and WriteRecordField limits it to 0xFFFF.
const RecordField RecordFields[8] = {
    {"StoredPrefixCrc", 8, 4},    {"ArchiveOffset", 12, 4}, {"TextBlockOffset", 16, 4},
    {"EndRecordOffset", 20, 4},   {"TotalUncompressedSize", 24, 4},
    {"SettingsFlags", 28, 4},     {"BuildComplete", 42, 2}, {"ExpectedEntryPoint", 54, 4},
};

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw BuildError("cannot open " + path);
    // istreambuf_iterator stops at end of file or on error alike, so bad() is what tells a failed
    // read apart from a short file.
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw BuildError("cannot read " + path);
    return data;
}

void WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw BuildError("cannot create " + path);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    // Closing flushes buffered data, so a write failure may only show after close; that is why the
    // state is tested afterwards.
    out.close();
    if (!out) throw BuildError("cannot write " + path);
}

// Exact-name linear search; a name given with --set that matches no field becomes a BuildError.
const RecordField& FindRecordField(const std::string& name) {
    for (const RecordField& f : RecordFields)
        if (name == f.name) return f;
    throw BuildError("unknown record field '" + name + "'");
}

uint32_t ReadRecordField(const Bytes& image, uint32_t recordOffset, const RecordField& field) {
    // Widened to 64 bits so record offset plus field offset cannot wrap; Get16 and Get32 then
    // refuse any address past the data.
    uint64_t at = uint64_t(recordOffset) + field.offset;
    return field.width == 2 ? Get16(image, at) : Get32(image, at);
}

void WriteRecordField(Bytes& image, uint32_t recordOffset, const RecordField& field, uint32_t value) {
    uint64_t at = uint64_t(recordOffset) + field.offset;
    if (field.width == 2) {
        // Values above 0xFFFF are refused rather than stored as their low half.
        if (value > 0xFFFF) throw BuildError(std::string(field.name) + " is a 16-bit field");
        Put16(image, at, uint16_t(value));
    } else {
        Put32(image, at, value);
    }
}

Bytes MakeTextBlock(const TextBlockStrings& t) {
    struct Part {
        const std::string& text;
        const char* what;
        uint32_t limit;
    };
    // The unused string's limit, TextBlockLimit - 5, leaves room only for the five NULs. Folder,
    // intro, title and info at their own limits already make 1348 bytes, so the total check at the
    // end is still needed.
    const Part parts[5] = {{t.folder, "folder", FolderLimit},
                           {t.unused, "unused text", TextBlockLimit - 5},
                           {t.intro, "intro", IntroLimit},
                           {t.title, "title", TitleLimit},
                           {t.info, "info", InfoLimit}};
    Bytes block;
    for (const Part& p : parts) {
        if (p.text.size() > p.limit)
            throw BuildError("the " + std::string(p.what) + " text has " + std::to_string(p.text.size()) +
                             " bytes; at most " + std::to_string(p.limit) + " bytes are allowed");
        // A NUL inside a string would split it into two strings within the NUL-separated block, so
        // it is refused.
        if (p.text.find('\0') != std::string::npos)
            throw BuildError("the " + std::string(p.what) + " text holds a NUL byte");
        block.insert(block.end(), p.text.begin(), p.text.end());
        block.push_back(0);
    }
    if (block.size() > TextBlockLimit)
        throw BuildError("the text block has " + std::to_string(block.size()) + " bytes; at most " +
                         std::to_string(TextBlockLimit) + " bytes are allowed");
    return block;
}

// Returns the offset of the first marker within the first limit bytes, or -1. The limit is clipped
// to the data so the search never runs past its end.
static int64_t FindMarker(const Bytes& b, uint64_t limit) {
    limit = std::min<uint64_t>(limit, b.size());
    if (limit < 8) return -1;
    auto at = std::search(b.begin(), b.begin() + limit, SettingsMarker, SettingsMarker + 8);
    return at == b.begin() + limit ? -1 : at - b.begin();
}

uint32_t FindSettingsRecord(const Bytes& stub) {
    int64_t at = FindMarker(stub, stub.size());
    if (at < 0) throw BuildError("the stub holds no settings record (marker not found)");
    // The whole record must lie inside the stub, so field reads and writes at fixed offsets from
    // it stay in range.
    if (uint64_t(at) + SettingsRecordSize > stub.size())
        throw BuildError("the stub ends inside its settings record");
    return uint32_t(at);
}

// Takes ArchiveOffset (record + 12, clipped to the file size) as n, and SettingsFlags (record +
// 28). It returns 0 when no complete record is found.
uint32_t ComputePrefixCrc(const Bytes& image) {
    int64_t record = FindMarker(image, image.size());
    if (record < 0 || uint64_t(record) + SettingsRecordSize > image.size()) return 0;
    uint64_t n = std::min<uint64_t>(Get32(image, record + 12), image.size());
    uint32_t flags = Get32(image, record + 28);

    // The CRC field is zeroed in a copy, so the caller's image keeps its stored value. The marker
    // is searched again within n, so when ArchiveOffset lies before the record nothing is zeroed.
    Bytes copy(image.begin(), image.begin() + n);
    int64_t p = FindMarker(copy, n);
    if (p >= 0)
        for (uint64_t i = p + 8; i < std::min<uint64_t>(p + 12, n); ++i) copy[i] = 0;
    uint64_t start = 0;
    if (flags & FlagCrcFromSectionTable)
        start = n >= DosHeaderSize ? uint64_t(Get32(copy, 60)) + NtHeadersSize : n;
    // Clamping start to n keeps n - start from underflowing; a start past the prefix gives the CRC
    // of zero bytes.
    start = std::min(start, n);
    // crc32_z(0, nullptr, 0) is zlib's initial value, so the result is the plain CRC-32 of [start,
    // n).
    return uint32_t(crc32_z(crc32_z(0, nullptr, 0), copy.data() + start, n - start));
}

// Works on an image already in a Sink. It reads a bounded head to find the record, and reads again
// up to ArchiveOffset (clipped to the image size) only when that reaches past the head.
uint32_t ComputePrefixCrc(Sink& image) {
    // The prefix lies in the stub and the text block: a few tens of
    // kilobytes, unless a damage option moved ArchiveOffset.
    const uint64_t limit = std::min<uint64_t>(image.Size(), StubLimit + TextBlockLimit);
    Bytes head(limit);
    image.ReadAt(0, head.data(), head.size());
    const int64_t record = FindMarker(head, head.size());
    if (record < 0 || uint64_t(record) + SettingsRecordSize > head.size()) return 0;
    const uint64_t n = std::min<uint64_t>(Get32(head, record + 12), image.Size());
    if (n > head.size()) {
        head.resize(n);
        image.ReadAt(0, head.data(), n);
    }
    return ComputePrefixCrc(head);
}

// A stub counts as finished when its PE already has the payload section or its BuildComplete field
// is nonzero. PlanImageHead writes 1 there, so its own output is refused as a stub.
void CheckBareStub(const Bytes& stub) {
    const PeLayout pe = ParsePeImage(stub);
    const uint32_t record = FindSettingsRecord(stub);
    if (pe.hasPayloadSection || ReadRecordField(stub, record, "BuildComplete") != 0)
        throw BuildError("the stub already carries a payload (it is a finished self-extractor); give the "
                         "bare stub");
}

// Applied in the order given, so a field set twice keeps the last value.
static void ApplySets(Bytes& head, uint32_t record, const ImageOptions& options) {
    for (const auto& [name, value] : options.sets) WriteRecordField(head, record, FindRecordField(name), value);
}

// Fills the head in this order: a copy of the stub, the payload section header, any front pad,
// then the text block. For example, with a 300-byte text block, a 1000-byte archive and
// FileAlignment 512, the payload of 1300 bytes aligns to 1536 and the pad is 236. That pad goes
// behind the archive, or in front of the text block when padInFront is set, and pad is then reset
// to 0 so WriteImage appends nothing.
ImageHead PlanImageHead(const Bytes& stub, const PayloadArchive& archive, const ImageOptions& options) {
    ImageHead planned;
    Image& image = planned.image;
    image.stub = ParsePeImage(stub);
    image.recordOffset = FindSettingsRecord(stub);
    CheckBareStub(stub);
    image.archive = archive.layout;
    image.flags = options.flags;
    // TotalUncompressedSize is a 32-bit record field, so a sum needing more bits is refused
    // instead of truncated.
    if (image.archive.totalUncompressedSize > 0xFFFFFFFFu)
        throw BuildError("the entries' uncompressed sizes add up to 4 GiB or more");

    const Bytes text = options.textBlock ? MakeTextBlock(options.text) : Bytes();
    image.textBlockSize = uint32_t(text.size());
    image.archiveSize = uint32_t(archive.size);
    Bytes& head = planned.bytes;   // the stub, the section header, and up to the archive
    head = stub;
    uint32_t& pad = planned.pad;   // zeros that fill the payload section to FileAlignment
    const uint64_t payloadSize = text.size() + archive.size;
    // With neither text nor archive, no section is added and ArchiveOffset points at the stub's
    // end.
    if (payloadSize == 0) {
        image.archiveOffset = uint32_t(head.size());
    } else {
        const uint64_t aligned = AlignUp(payloadSize, image.stub.fileAlignment);
        pad = uint32_t(aligned - payloadSize);
        const uint32_t front = archive.padInFront ? pad : 0;
        image.section = AddPayloadSection(head, aligned, uint32_t(front + text.size()));
        image.sectionOffset = image.section.rawOffset;
        head.resize(head.size() + front, 0);
        image.payloadOffset = image.sectionOffset + front;
        image.archiveOffset = image.payloadOffset + image.textBlockSize;
        if (archive.padInFront) pad = 0;
        head.insert(head.end(), text.begin(), text.end());
    }
    // fileSize counts the head, the archive and any pad still behind it, so it is known before the
    // archive is written.
    image.fileSize = head.size() + archive.size + pad;

    const uint32_t r = image.recordOffset;
    WriteRecordField(head, r, FindRecordField("ArchiveOffset"), image.archiveOffset);
    WriteRecordField(head, r, FindRecordField("TextBlockOffset"), options.textBlock ? image.payloadOffset : 0);
    // The end record's file offset is the archive's offset plus the end record's offset within the
    // archive.
    WriteRecordField(head, r, FindRecordField("EndRecordOffset"),
                     archive.endRecordHere ? image.archiveOffset + image.archive.endRecordOffset : 0);
    WriteRecordField(head, r, FindRecordField("TotalUncompressedSize"), uint32_t(image.archive.totalUncompressedSize));
    WriteRecordField(head, r, FindRecordField("SettingsFlags"), options.flags);
    WriteRecordField(head, r, FindRecordField("BuildComplete"), 1);
    WriteRecordField(head, r, FindRecordField("ExpectedEntryPoint"), image.stub.entryPoint);
    // Stays 0 when options.crc is false.
    WriteRecordField(head, r, FindRecordField("StoredPrefixCrc"), 0);

    // A CRC given by --set stands in place of the computed one.
    bool crcGiven = false;
    // With setAfterCrc false, the sets go in before the CRC and are covered by it, and a
    // StoredPrefixCrc given by --set is kept. With setAfterCrc true, the CRC covers the computed
    // fields only and the sets overwrite them afterwards, so the stored CRC may no longer match
    // the file.
    for (const auto& set : options.sets) crcGiven |= set.first == "StoredPrefixCrc";
    if (!options.setAfterCrc) ApplySets(head, r, options);
    if (options.crc && (options.setAfterCrc || !crcGiven))
        WriteRecordField(head, r, FindRecordField("StoredPrefixCrc"), ComputePrefixCrc(head));
    if (options.setAfterCrc) ApplySets(head, r, options);
    return planned;
}

// Appends in file order: head, archive, trailing pad. The returned Image is the planned one, with
// fileSize already counting all three.
Image WriteImage(const ImageHead& head, const PayloadArchive& archive, Sink& out) {
    out.Append(head.bytes);
    if (archive.write) archive.write(out);
    out.AppendZeros(head.pad);
    return head.image;
}

Image AssembleImage(const Bytes& stub, const PayloadArchive& archive, const ImageOptions& options, Sink& out) {
    return WriteImage(PlanImageHead(stub, archive, options), archive, out);
}

// The image's archive as planned; `write` copies it from `zip`.
static PayloadArchive Payload(const Source& zip, const ArchivePlan& plan) {
    PayloadArchive archive;
    archive.size = plan.size;
    // The lambda holds references to zip and plan, so write may only run while both still exist.
    // WriteImage therefore builds a fresh Payload from its own arguments.
    archive.write = [&zip, &plan](Sink& sink) { CopyArchive(zip, plan, sink); };
    archive.layout = plan.layout;
    return archive;
}

ImagePlan PlanImage(const Bytes& stub, const Source& zip, const ImageOptions& options) {
    ImagePlan plan;
    plan.archive = PlanArchive(zip, options.raw);
    ImageOptions withFlags = options;
    // Only a normalised archive can add FlagAskPassword; a raw one never does.
    if (!options.raw && plan.archive.summary.encrypted > 0) withFlags.flags |= FlagAskPassword;
    plan.head = PlanImageHead(stub, Payload(zip, plan.archive), withFlags);
    plan.head.image.summary = plan.archive.summary;
    plan.head.image.normalised = !options.raw;
    return plan;
}

Image WriteImage(const Source& zip, const ImagePlan& plan, Sink& out) {
    return WriteImage(plan.head, Payload(zip, plan.archive), out);
}

Image BuildImage(const Bytes& stub, const Source& zip, const ImageOptions& options, Sink& out) {
    return WriteImage(zip, PlanImage(stub, zip, options), out);
}

// Writes through a MemorySink into a local vector, then moves that vector into the returned image.
Image BuildImage(const Bytes& stub, const Bytes& zip, const ImageOptions& options) {
    Bytes bytes;
    MemorySink sink(bytes);
    Image image = BuildImage(stub, MemorySource(zip), options, sink);
    image.bytes = std::move(bytes);
    return image;
}

// Reads decimal, or hex after 0x or 0X. A bare "0x" is not longer than 2, so it is read as decimal
// and refused at 'x'. Overflow is tested after each digit in 64 bits, so "4294967296" fails at its
// last digit. A leading sign is refused.
uint32_t ParseNumber(const std::string& text, const std::string& what) {
    if (text.empty()) throw BuildError(what + ": empty number");
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    uint64_t value = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else throw BuildError(what + ": '" + text + "' is not a number");
        value = value * (hex ? 16 : 10) + d;
        if (value > 0xFFFFFFFFu) throw BuildError(what + ": '" + text + "' does not fit 32 bits");
    }
    return uint32_t(value);
}

// A spec with no sign, or a sign in first place, goes to ParseNumber whole. Otherwise the text
// before the first + or - names the base and the rest is the distance. For example, "record+8"
// with the record at 0x4000 gives 0x4008, and "dos-1" gives -1, which is refused.
uint64_t ResolveImageOffset(const std::string& spec, const Image& image) {
    size_t sign = spec.find_first_of("+-");
    if (sign == std::string::npos || sign == 0) return ParseNumber(spec, "offset");
    const std::string base = spec.substr(0, sign);
    int64_t origin;
    if (base == "record") origin = image.recordOffset;
    else if (base == "text") {
        if (image.textBlockSize == 0) throw BuildError("offset '" + spec + "': the image has no text block");
        origin = image.payloadOffset;
    } else if (base == "archive") origin = image.archiveOffset;
    else if (base == "section") origin = image.stub.firstSectionRawOffset;
    else if (base == "dos") origin = 0;
    else if (base == "pe") origin = image.stub.ntHeadersOffset;
    else throw BuildError("offset '" + spec + "': unknown base '" + base + "'");
    int64_t delta = ParseNumber(spec.substr(sign + 1), "offset");
    // int64_t holds any origin plus or minus a 32-bit delta without overflow, so the sign test
    // alone catches offsets before the file's start.
    int64_t at = spec[sign] == '+' ? origin + delta : origin - delta;
    if (at < 0) throw BuildError("offset '" + spec + "' lies before the start of the file");
    return uint64_t(at);
}

}  // namespace imagebuilder
