#include "zip_archive.h"

#include <algorithm>

namespace imagebuilder {

const char LocalHeaderSignature[4] = {'P', 'K', 3, 4};
const char CentralHeaderSignature[4] = {'P', 'K', 1, 2};
const char EndRecordSignature[4] = {'P', 'K', 5, 6};
const char SpanningSignature[4] = {'P', 'K', 7, 8};
static const char Zip64LocatorSignature[4] = {'P', 'K', 6, 7};

// A 32-bit size or offset of all ones, or a 16-bit count of all ones, says
// that the real value lives in a Zip64 record.
static const uint32_t Zip64Mark = 0xFFFFFFFFu;

static std::string Quoted(const std::string& name) { return "'" + name + "'"; }

static bool IsZip64EndRecord(const Bytes& a, uint64_t at) {
    if (at >= 20 && HasBytesAt(a, at - 20, Zip64LocatorSignature, 4)) return true;
    return Get32(a, at + 12) == Zip64Mark || Get32(a, at + 16) == Zip64Mark;
}

ZipLayout ParseZipArchive(const Bytes& a) {
    if (a.size() > 0x7FFFFFFFu) throw BuildError("archive is 2 GiB or larger");
    if (a.size() < EndRecordSize) throw BuildError("archive has no end-of-central-directory record");

    // The last end record whose central directory ends right in front of it;
    // scanning from the end finds it behind any comment or appended bytes.
    bool sawCandidate = false;
    int64_t found = -1;
    for (int64_t at = int64_t(a.size()) - EndRecordSize; at >= 0; --at) {
        if (!HasBytesAt(a, at, EndRecordSignature, 4)) continue;
        uint32_t commentLength = Get16(a, at + 20);
        if (uint64_t(at) + EndRecordSize + commentLength > a.size()) continue;
        sawCandidate = true;
        if (IsZip64EndRecord(a, at))
            throw BuildError("Zip64 archives are not supported (Zip64 end record found)");
        if (uint64_t(Get32(a, at + 16)) + Get32(a, at + 12) == uint64_t(at)) {
            found = at;
            break;
        }
    }
    if (found < 0)
        throw BuildError(sawCandidate ? "archive's end record does not follow its central directory "
                                        "(data in front of the archive?)"
                                      : "archive has no end-of-central-directory record");

    ZipLayout z;
    z.endRecordOffset = uint32_t(found);
    if (Get16(a, found + 4) != 0 || Get16(a, found + 6) != 0 ||
        Get16(a, found + 8) != Get16(a, found + 10))
        throw BuildError("archive is split over several disks; give a single-file archive");
    uint32_t count = Get16(a, found + 10);
    z.centralDirectorySize = Get32(a, found + 12);
    z.centralDirectoryOffset = Get32(a, found + 16);

    uint64_t at = z.centralDirectoryOffset;
    const uint64_t end = uint64_t(z.centralDirectoryOffset) + z.centralDirectorySize;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + CentralHeaderSize > end || !HasBytesAt(a, at, CentralHeaderSignature, 4))
            throw BuildError("central directory header " + std::to_string(i + 1) + " of " +
                             std::to_string(count) + " is missing or damaged");
        ZipEntry e;
        e.centralHeaderOffset = uint32_t(at);
        e.flags = Get16(a, at + 8);
        e.crc = Get32(a, at + 16);
        e.compressedSize = Get32(a, at + 20);
        e.uncompressedSize = Get32(a, at + 24);
        uint32_t nameLength = Get16(a, at + 28);
        uint32_t extraLength = Get16(a, at + 30);
        uint32_t commentLength = Get16(a, at + 32);
        if (Get16(a, at + 34) != 0)
            throw BuildError("archive is split over several disks; give a single-file archive");
        e.localHeaderOffset = Get32(a, at + 42);
        uint64_t next = at + CentralHeaderSize + nameLength + extraLength + commentLength;
        if (next > end) throw BuildError("central directory header " + std::to_string(i + 1) +
                                         " runs past the central directory");
        e.name.assign(a.begin() + at + CentralHeaderSize,
                      a.begin() + at + CentralHeaderSize + nameLength);
        if (e.compressedSize == Zip64Mark || e.uncompressedSize == Zip64Mark ||
            e.localHeaderOffset == Zip64Mark)
            throw BuildError("Zip64 archives are not supported (entry " + Quoted(e.name) + ")");
        z.totalUncompressedSize += e.uncompressedSize;
        z.entries.push_back(std::move(e));
        at = next;
    }
    return z;
}

namespace {

enum class DescriptorForm { WithSignature, WithoutSignature };

// Which form of data descriptor stands at `at`, judged by its values
// agreeing with the central directory.  The signature is optional in the
// format, so a descriptor is recognised by all three values, not by it.
DescriptorForm ReadDescriptor(const Bytes& a, uint64_t at, uint64_t limit, const ZipEntry& e) {
    auto matches = [&](uint64_t p, bool wide) {
        uint64_t length = wide ? 20 : 12;
        if (p + length > limit) return false;
        if (Get32(a, p) != e.crc) return false;
        if (!wide) return Get32(a, p + 4) == e.compressedSize && Get32(a, p + 8) == e.uncompressedSize;
        return Get32(a, p + 4) == e.compressedSize && Get32(a, p + 8) == 0 &&
               Get32(a, p + 12) == e.uncompressedSize && Get32(a, p + 16) == 0;
    };
    bool signature = HasBytesAt(a, at, SpanningSignature, 4);
    if (signature && matches(at + 4, false)) return DescriptorForm::WithSignature;
    if (matches(at, false)) return DescriptorForm::WithoutSignature;
    if ((signature && matches(at + 4, true)) || matches(at, true))
        throw BuildError("Zip64 archives are not supported (Zip64 data descriptor of entry " +
                         Quoted(e.name) + ")");
    throw BuildError("data descriptor of entry " + Quoted(e.name) +
                     " does not match the central directory");
}

}  // namespace

Bytes NormaliseArchive(const Bytes& a, NormaliseSummary* summary) {
    ZipLayout z = ParseZipArchive(a);
    NormaliseSummary s;
    s.entries = uint32_t(z.entries.size());

    std::vector<const ZipEntry*> order;
    for (const ZipEntry& e : z.entries) order.push_back(&e);
    std::stable_sort(order.begin(), order.end(), [](const ZipEntry* x, const ZipEntry* y) {
        return x->localHeaderOffset < y->localHeaderOffset;
    });

    Bytes out = a;                      // local headers are patched in place first
    std::vector<uint64_t> insertions;   // old offsets that get a signature in front
    for (size_t i = 0; i < order.size(); ++i) {
        const ZipEntry& e = *order[i];
        uint64_t local = e.localHeaderOffset;
        uint64_t next = i + 1 < order.size() ? order[i + 1]->localHeaderOffset
                                             : z.centralDirectoryOffset;
        if (!HasBytesAt(a, local, LocalHeaderSignature, 4))
            throw BuildError("local header of entry " + Quoted(e.name) + " is missing or damaged");
        if (local + LocalHeaderSize > next)
            throw BuildError("local header of entry " + Quoted(e.name) + " overlaps the next record");
        uint16_t flags = Get16(a, local + 6);
        uint64_t dataStart = local + LocalHeaderSize + Get16(a, local + 26) + Get16(a, local + 28);
        uint64_t dataEnd = dataStart + e.compressedSize;
        if (dataEnd > next)
            throw BuildError("data of entry " + Quoted(e.name) + " overlaps the next record");
        if (!(flags & FlagDataDescriptor)) continue;

        ++s.dataDescriptors;
        if (ReadDescriptor(a, dataEnd, next, e) == DescriptorForm::WithoutSignature) {
            insertions.push_back(dataEnd);
            ++s.signaturesAdded;
        }
        if (Get32(a, local + 14) != e.crc || Get32(a, local + 18) != e.compressedSize ||
            Get32(a, local + 22) != e.uncompressedSize) {
            Put32(out, local + 14, e.crc);
            Put32(out, local + 18, e.compressedSize);
            Put32(out, local + 22, e.uncompressedSize);
            ++s.localHeadersFilled;
        }
    }

    if (summary) *summary = s;
    if (insertions.empty()) return out;

    // Every old offset at or behind an insertion point moves by 4 per point.
    std::sort(insertions.begin(), insertions.end());
    auto moved = [&](uint64_t offset) {
        size_t before = std::upper_bound(insertions.begin(), insertions.end(), offset) -
                        insertions.begin();
        return offset + 4 * before;
    };
    if (moved(a.size()) > 0x7FFFFFFFu) throw BuildError("archive is 2 GiB or larger");

    Bytes grown;
    grown.reserve(a.size() + 4 * insertions.size());
    uint64_t copied = 0;
    for (uint64_t point : insertions) {
        grown.insert(grown.end(), out.begin() + copied, out.begin() + point);
        grown.insert(grown.end(), SpanningSignature, SpanningSignature + 4);
        copied = point;
    }
    grown.insert(grown.end(), out.begin() + copied, out.end());

    for (const ZipEntry& e : z.entries)
        Put32(grown, moved(e.centralHeaderOffset) + 42, uint32_t(moved(e.localHeaderOffset)));
    Put32(grown, moved(z.endRecordOffset) + 16, uint32_t(moved(z.centralDirectoryOffset)));
    return grown;
}

}  // namespace imagebuilder
