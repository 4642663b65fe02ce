#include "zip_archive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <queue>

namespace imagebuilder {

const char LocalHeaderSignature[4] = {'P', 'K', 3, 4};
const char CentralHeaderSignature[4] = {'P', 'K', 1, 2};
const char EndRecordSignature[4] = {'P', 'K', 5, 6};
const char SpanningSignature[4] = {'P', 'K', 7, 8};
static const char Zip64LocatorSignature[4] = {'P', 'K', 6, 7};

// A 32-bit size or offset of all ones, or a 16-bit count of all ones, says
// that the real value lives in a Zip64 record.
static const uint32_t Zip64Mark = 0xFFFFFFFFu;
static const uint16_t Zip64ExtraId = 0x0001;
// The end record, its longest comment and up to a megabyte appended behind
// them: where the search for it starts.
static const uint32_t EndRecordSearch = EndRecordSize + 0xFFFF + (1 << 20);

static std::string Quoted(const std::string& name) { return "'" + name + "'"; }

// "1 byte", "2 bytes".
static std::string Counted(uint64_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

static std::string EntryError(const std::string& name, const std::string& reason) {
    return "entry " + Quoted(name) + ": " + reason;
}

static std::string MethodName(uint16_t method) {
    switch (method) {
        case 1: return "shrunk";
        case 2: case 3: case 4: case 5: return "reduced";
        case 6: return "imploded";
        case 9: return "Deflate64";
        case 10: return "PKWARE DCL imploded";
        case 12: return "bzip2";
        case 14: return "LZMA";
        case 18: return "IBM TERSE";
        case 19: return "IBM LZ77";
        case 93: return "Zstandard";
        case 95: return "xz";
        case 96: return "JPEG";
        case 97: return "WavPack";
        case 98: return "PPMd";
        default: return "unknown";
    }
}

// Reads a region front to back through a bounded buffer.
class RegionReader {
public:
    RegionReader(const Source& source, uint64_t at) : source_(source), at_(at) {}
    // `count` bytes at the current position, valid until the next call.
    const Bytes& Next(size_t count) {
        piece_.resize(count);
        source_.ReadAt(at_, piece_.data(), count);
        at_ += count;
        return piece_;
    }
    uint64_t Position() const { return at_; }

private:
    const Source& source_;
    uint64_t at_;
    Bytes piece_;
};

// An end record that does not match its directory may still show where the
// directory's headers end short of it: the bytes between are then told as
// such.  Each such candidate asks where `count` central headers, read one
// after another from its directory offset, end (nothing unless all are
// there and end by the candidate).  Walking each candidate's headers in
// turn takes candidates x headers reads, and a crafted tail holds a
// hundred thousand candidates behind a directory of thousands of
// headers.  A chain of headers is the same from any of its links, and each
// header leads further on, so the walks go on together, front to back: the
// walk that stands at the lowest offset takes the next header, and walks
// that meet at a position go on as one, so that each header is read once.
// A candidate's walk ends with its count, which is at most 65,535 (a
// 16-bit field), and the walk of a group of candidates with the largest
// count among them: a crafted archive of millions of headers in front of
// a false record is not followed to its end.  Memory is a few words for
// each candidate, whatever the archive holds; time grows with the headers
// that the candidates lead through within their counts.
struct DirectoryCandidate {
    uint64_t at;          // of the end record
    uint64_t directory;   // where it says the directory starts
    uint32_t count;       // how many headers it says the directory has
};

// Where each candidate's headers end; 0 where they do not all fit before it.
static std::vector<uint64_t> HeadersEnds(const Source& a, const std::vector<DirectoryCandidate>& candidates) {
    uint64_t limit = 0;   // no walk that ends beyond the last candidate counts
    for (const DirectoryCandidate& c : candidates) limit = std::max(limit, c.at);
    // The candidates whose walks stand at one position, each by the number
    // of headers, as this walk counts them, at which its own count is
    // reached.  Walks that meet go on as the larger of them, the members of
    // the smaller restated in its count.
    using Finish = std::pair<uint64_t, uint32_t>;   // headers walked by then, candidate
    struct Walk {
        uint64_t walked = 0;
        std::priority_queue<Finish, std::vector<Finish>, std::greater<Finish>> finishing;
    };
    auto join = [](Walk& into, Walk& from) {
        if (into.finishing.size() < from.finishing.size()) std::swap(into, from);
        for (; !from.finishing.empty(); from.finishing.pop()) {
            const auto [finish, candidate] = from.finishing.top();
            into.finishing.push({finish - from.walked + into.walked, candidate});
        }
    };
    std::map<uint64_t, Walk> walks;   // by position
    for (size_t i = 0; i < candidates.size(); ++i)
        walks[candidates[i].directory].finishing.push({candidates[i].count, uint32_t(i)});

    std::vector<uint64_t> ends(candidates.size(), 0);
    while (!walks.empty()) {
        auto node = walks.extract(walks.begin());
        const uint64_t at = node.key();
        Walk& walk = node.mapped();
        for (; !walk.finishing.empty() && walk.finishing.top().first == walk.walked; walk.finishing.pop()) {
            const uint32_t c = walk.finishing.top().second;
            if (at <= candidates[c].at) ends[c] = at;
        }
        if (walk.finishing.empty() || at + CentralHeaderSize > limit) continue;
        const Bytes h = a.Read(at, CentralHeaderSize);
        if (!HasBytesAt(h, 0, CentralHeaderSignature, 4)) continue;
        const uint64_t next = at + CentralHeaderSize + Get16(h, 28) + Get16(h, 30) + Get16(h, 32);
        if (next > limit) continue;
        ++walk.walked;
        const auto [there, added] = walks.try_emplace(next);
        if (added) there->second = std::move(walk);
        else join(there->second, walk);
    }
    return ends;
}

static BuildError BytesBetween(uint64_t count) {
    return BuildError("the archive has " + Counted(count, "byte") +
                      " between its central directory and its end record");
}

ZipLayout ParseZipArchive(const Source& a) {
    const uint64_t size = a.Size();
    if (size < EndRecordSize) throw BuildError("archive has no end-of-central-directory record");

    // The last end record whose central directory ends right in front of it;
    // scanning from the end finds it behind any comment or appended bytes.
    const uint64_t tailStart = size - std::min<uint64_t>(size, EndRecordSearch);
    const Bytes tail = a.Read(tailStart, size_t(size - tailStart));
    bool sawCandidate = false;
    int64_t found = -1;
    std::vector<DirectoryCandidate> mismatched;   // from the end of the archive on
    for (int64_t t = int64_t(tail.size()) - EndRecordSize; t >= 0; --t) {
        if (!HasBytesAt(tail, t, EndRecordSignature, 4)) continue;
        const uint64_t at = tailStart + uint64_t(t);
        const uint32_t commentLength = Get16(tail, t + 20);
        if (uint64_t(t) + EndRecordSize + commentLength > tail.size()) continue;
        sawCandidate = true;
        const bool locator = t >= 20 ? HasBytesAt(tail, t - 20, Zip64LocatorSignature, 4)
                                     : at >= 20 && HasBytesAt(a.Read(at - 20, 4), 0, Zip64LocatorSignature, 4);
        if (locator || Get32(tail, t + 12) == Zip64Mark || Get32(tail, t + 16) == Zip64Mark)
            throw BuildError("Zip64 archives are not supported (Zip64 end record found)");
        const uint64_t directory = Get32(tail, t + 16);
        if (directory + Get32(tail, t + 12) == at) {
            found = t;
            break;
        }
        // Without an entry nothing shows where an empty directory stands.
        const uint32_t count = Get16(tail, t + 10);
        if (count > 0) mismatched.push_back({at, directory, count});
    }
    if (found < 0) {
        // The last record whose directory stands where it says, only not
        // right in front of it: bytes between, not data in front of the
        // archive.
        const std::vector<uint64_t> ends = HeadersEnds(a, mismatched);
        for (size_t i = 0; i < mismatched.size(); ++i)
            if (ends[i] > 0 && ends[i] < mismatched[i].at) throw BytesBetween(mismatched[i].at - ends[i]);
        throw BuildError(sawCandidate ? "archive's end record does not follow its central directory "
                                        "(data in front of the archive without its offsets adjusted?)"
                                      : "archive has no end-of-central-directory record");
    }

    ZipLayout z;
    const uint64_t endAt = tailStart + uint64_t(found);
    if (endAt > Zip64Mark) throw BuildError("archive is 4 GiB or larger");
    z.endRecordOffset = uint32_t(endAt);
    z.endRecordLength = EndRecordSize + Get16(tail, found + 20);
    if (Get16(tail, found + 4) != 0 || Get16(tail, found + 6) != 0)
        throw BuildError("archive is split over several disks; give a single-file archive");
    const uint32_t count = Get16(tail, found + 10);
    if (Get16(tail, found + 8) != count)
        throw BuildError("the end record's two entry counts differ (" + std::to_string(Get16(tail, found + 8)) +
                         " on this disk, " + std::to_string(count) + " in all) in an archive of one disk");
    z.centralDirectorySize = Get32(tail, found + 12);
    z.centralDirectoryOffset = Get32(tail, found + 16);

    // The directory is read to its end, not just for as many headers as the
    // end record counts: the self-extractor walks every header there, and a
    // wrong count must be told as such, not as an entry with unknown bytes
    // behind it.  Headers beyond the count are only counted; bytes beyond
    // it that are no whole header are told as what they are.
    RegionReader reader(a, z.centralDirectoryOffset);
    const uint64_t end = uint64_t(z.centralDirectoryOffset) + z.centralDirectorySize;
    uint64_t held = 0;
    uint64_t counted = 0;   // where the headers the end record counts end
    auto countsDiffer = [&] {
        return BuildError("the entry count of the end record (" + std::to_string(count) + ") does not match the "
                          "number of headers in the central directory (" + std::to_string(held) + ")");
    };
    for (; reader.Position() < end || held < count; ++held) {
        const uint64_t at = reader.Position();
        if (held == count) counted = at;
        if (at == end) throw countsDiffer();
        auto broken = [&](const char* what) {
            if (held >= count) return BytesBetween(end - counted);
            return BuildError("central directory header " + std::to_string(held + 1) + " of " + std::to_string(count) +
                              what);
        };
        if (at + CentralHeaderSize > end) throw broken(" is missing or damaged");
        const Bytes h = reader.Next(CentralHeaderSize);
        if (!HasBytesAt(h, 0, CentralHeaderSignature, 4)) throw broken(" is missing or damaged");
        const uint32_t nameLength = Get16(h, 28);
        const uint32_t rest = Get16(h, 30) + Get16(h, 32);
        if (at + CentralHeaderSize + nameLength + rest > end) throw broken(" runs past the central directory");
        if (held >= count) {
            reader.Next(nameLength + rest);
            continue;
        }
        ZipEntry e;
        e.centralHeaderOffset = uint32_t(at);
        e.flags = Get16(h, 8);
        e.method = Get16(h, 10);
        e.time = Get16(h, 12);
        e.date = Get16(h, 14);
        e.crc = Get32(h, 16);
        e.compressedSize = Get32(h, 20);
        e.uncompressedSize = Get32(h, 24);
        if (Get16(h, 34) != 0)
            throw BuildError("archive is split over several disks; give a single-file archive");
        e.localHeaderOffset = Get32(h, 42);
        const Bytes& name = reader.Next(nameLength);
        e.name.assign(name.begin(), name.end());
        reader.Next(rest);
        if (e.compressedSize == Zip64Mark || e.uncompressedSize == Zip64Mark || e.localHeaderOffset == Zip64Mark)
            throw BuildError(EntryError(e.name, "Zip64 sizes or offset in the central directory; Zip64 archives "
                                                "are not supported"));
        z.totalUncompressedSize += e.uncompressedSize;
        z.entries.push_back(std::move(e));
    }
    if (held != count) throw countsDiffer();
    return z;
}

ZipLayout ParseZipArchive(const Bytes& archive) { return ParseZipArchive(MemorySource(archive)); }

namespace {

enum class DescriptorForm { WithSignature, WithoutSignature };

// Which form of data descriptor stands at `at`, judged by its values
// agreeing with the central directory.  The signature is optional in the
// format, so a descriptor is recognised by all three values, not by it.
DescriptorForm ReadDescriptor(const Source& a, uint64_t at, uint64_t limit, const ZipEntry& e) {
    const Bytes d = a.Read(at, size_t(std::min<uint64_t>(limit > at ? limit - at : 0, 24)));
    auto matches = [&](uint64_t p, bool wide) {
        const uint64_t length = wide ? 20 : 12;
        if (p + length > d.size()) return false;
        if (Get32(d, p) != e.crc) return false;
        if (!wide) return Get32(d, p + 4) == e.compressedSize && Get32(d, p + 8) == e.uncompressedSize;
        return Get32(d, p + 4) == e.compressedSize && Get32(d, p + 8) == 0 &&
               Get32(d, p + 12) == e.uncompressedSize && Get32(d, p + 16) == 0;
    };
    const bool signature = HasBytesAt(d, 0, SpanningSignature, 4);
    if (signature && matches(4, false)) return DescriptorForm::WithSignature;
    if (matches(0, false)) return DescriptorForm::WithoutSignature;
    if ((signature && matches(4, true)) || matches(0, true))
        throw BuildError(EntryError(e.name, "Zip64 data descriptor; Zip64 archives are not supported"));
    throw BuildError(EntryError(e.name, "its data descriptor does not match the central directory"));
}

bool HasZip64Extra(const Bytes& extra) {
    for (size_t at = 0; at + 4 <= extra.size();) {
        if (Get16(extra, at) == Zip64ExtraId) return true;
        at += 4 + Get16(extra, at + 2);
    }
    return false;
}

bool IsAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return uint8_t(c) < 0x80; });
}

std::string SetOrClear(bool bit) { return bit ? "set" : "clear"; }

std::string Hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

// DOS time: seconds / 2 in bits 0-4, minutes in 5-10, hours in 11-15.
std::string DosTime(uint16_t t) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned(t >> 11), unsigned((t >> 5) & 0x3F),
                  unsigned((t & 0x1F) * 2));
    return text;
}

// DOS date: day in bits 0-4, month in 5-8, years since 1980 in 9-15.
std::string DosDate(uint16_t d) {
    char text[16];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", unsigned(1980 + (d >> 9)), unsigned((d >> 5) & 0x0F),
                  unsigned(d & 0x1F));
    return text;
}

}  // namespace

ArchivePlan PlanArchive(const Source& a, bool raw) {
    ArchivePlan plan;
    ZipLayout z = ParseZipArchive(a);
    plan.summary.entries = uint32_t(z.entries.size());
    if (raw) {
        plan.begin = 0;
        plan.end = plan.size = a.Size();
        plan.layout = std::move(z);
        return plan;
    }

    std::vector<const ZipEntry*> order;
    for (const ZipEntry& e : z.entries) order.push_back(&e);
    std::stable_sort(order.begin(), order.end(), [](const ZipEntry* x, const ZipEntry* y) {
        return x->localHeaderOffset < y->localHeaderOffset;
    });
    for (size_t i = 1; i < order.size(); ++i)
        if (order[i]->localHeaderOffset == order[i - 1]->localHeaderOffset)
            throw BuildError(EntryError(order[i]->name, "shares its local header with entry " +
                                                        Quoted(order[i - 1]->name)));
    plan.begin = order.empty() ? z.centralDirectoryOffset : order.front()->localHeaderOffset;
    plan.end = uint64_t(z.endRecordOffset) + z.endRecordLength;
    // Checked from the directory alone, before any entry is read.
    if (plan.end - plan.begin > ImageLimit)
        throw BuildError("the archive has " + std::to_string(plan.end - plan.begin) +
                         " bytes; a self-extractor must stay below 2 GiB, since it reads itself with "
                         "signed 32-bit offsets");
    if (plan.begin > 0) {
        plan.summary.droppedInFront = plan.begin;
        plan.summary.warnings.push_back("left out " + Counted(plan.begin, "byte") +
                                        " in front of the archive's first entry");
    }
    if (z.entries.empty()) plan.summary.warnings.push_back("the archive holds no entries; the self-extractor "
                                                          "will unzip nothing");

    std::vector<uint64_t> insertions;   // offsets that get a descriptor signature in front
    uint32_t utf8Names = 0;
    std::string firstUtf8Name;
    for (size_t i = 0; i < order.size(); ++i) {
        const ZipEntry& e = *order[i];
        const uint64_t local = e.localHeaderOffset;
        const uint64_t next = i + 1 < order.size() ? order[i + 1]->localHeaderOffset : z.centralDirectoryOffset;
        if (local + LocalHeaderSize > next)
            throw BuildError(EntryError(e.name, "its local header overlaps the next record"));
        const Bytes h = a.Read(local, LocalHeaderSize);
        if (!HasBytesAt(h, 0, LocalHeaderSignature, 4))
            throw BuildError(EntryError(e.name, "its local header is missing or damaged"));
        const uint16_t flags = Get16(h, 6);
        const uint16_t method = Get16(h, 8);
        const uint32_t nameLength = Get16(h, 26);
        const uint32_t extraLength = Get16(h, 28);
        if (local + LocalHeaderSize + nameLength + extraLength > next)
            throw BuildError(EntryError(e.name, "its local header overlaps the next record"));
        const Bytes nameAndExtra = a.Read(local + LocalHeaderSize, nameLength + extraLength);
        const std::string localName(nameAndExtra.begin(), nameAndExtra.begin() + nameLength);
        const Bytes extra(nameAndExtra.begin() + nameLength, nameAndExtra.end());
        // The self-extractor takes these from the local header alone (all
        // but the uncompressed size, which streaming readers take from it),
        // and most other tools from the central directory: an archive must
        // mean the same to both.  A descriptor entry's CRC-32 and sizes are
        // filled in below from the central directory, so they agree by then.
        // Version needed and the extra field may differ between the two.
        auto differs = [&](const char* field, const std::string& local, const std::string& central) {
            return BuildError(EntryError(e.name, std::string("the ") + field + " differs between its local header (" +
                                                 local + ") and the central directory (" + central + ")"));
        };
        if (localName != e.name) throw differs("name", Quoted(localName), Quoted(e.name));

        if (nameLength > NameLimit)
            throw BuildError(EntryError(e.name, "its name has " + std::to_string(nameLength) +
                                                " bytes; the self-extractor takes names of at most " +
                                                std::to_string(NameLimit) + " bytes"));
        if (method == MethodAes || (flags & FlagStrongEncryption))
            throw BuildError(EntryError(e.name, "AES or strong encryption is not supported; only traditional "
                                                "ZIP encryption is"));
        if (method != MethodStored && method != MethodDeflated)
            throw BuildError(EntryError(e.name, "compression method " + std::to_string(method) + " (" +
                                                MethodName(method) + ") is not supported; only stored and "
                                                "deflated entries are"));
        const bool deferred = flags & FlagDataDescriptor;
        const uint32_t localCrc = Get32(h, 14), localPacked = Get32(h, 18), localSize = Get32(h, 22);
        if (!deferred && (localPacked == Zip64Mark || localSize == Zip64Mark || HasZip64Extra(extra)) &&
            (localPacked != e.compressedSize || localSize != e.uncompressedSize))
            throw BuildError(EntryError(e.name, "Zip64 sizes in its local header, where the self-extractor "
                                                "reads sizes; Zip64 archives are not supported"));
        if ((flags ^ e.flags) & FlagEncrypted)
            throw differs("encryption flag (general purpose bit 0)", SetOrClear(flags & FlagEncrypted),
                          SetOrClear(e.flags & FlagEncrypted));
        if ((flags ^ e.flags) & FlagDataDescriptor)
            throw differs("data descriptor flag (general purpose bit 3)", SetOrClear(deferred),
                          SetOrClear(e.flags & FlagDataDescriptor));
        if (method != e.method)
            throw differs("compression method", std::to_string(method), std::to_string(e.method));
        if (Get16(h, 10) != e.time) throw differs("modification time", DosTime(Get16(h, 10)), DosTime(e.time));
        if (Get16(h, 12) != e.date) throw differs("modification date", DosDate(Get16(h, 12)), DosDate(e.date));
        if (!deferred && localCrc != e.crc) throw differs("CRC-32", Hex32(localCrc), Hex32(e.crc));
        if (!deferred && localPacked != e.compressedSize)
            throw differs("compressed size", std::to_string(localPacked), std::to_string(e.compressedSize));
        if (!deferred && localSize != e.uncompressedSize)
            throw differs("uncompressed size", std::to_string(localSize), std::to_string(e.uncompressedSize));

        const uint64_t dataEnd = local + LocalHeaderSize + nameLength + extraLength + e.compressedSize;
        uint64_t recordEnd = dataEnd;
        if (deferred) {
            ++plan.summary.dataDescriptors;
            if (ReadDescriptor(a, dataEnd, next, e) == DescriptorForm::WithoutSignature) {
                insertions.push_back(dataEnd);
                ++plan.summary.signaturesAdded;
                recordEnd += DescriptorSize - 4;
            } else {
                recordEnd += DescriptorSize;
            }
            if (localCrc != e.crc || localPacked != e.compressedSize || localSize != e.uncompressedSize) {
                Edit fill{local + 14, 12, Bytes(12)};
                Put32(fill.bytes, 0, e.crc);
                Put32(fill.bytes, 4, e.compressedSize);
                Put32(fill.bytes, 8, e.uncompressedSize);
                plan.edits.push_back(std::move(fill));
                ++plan.summary.localHeadersFilled;
            }
        }
        if (recordEnd > next) throw BuildError(EntryError(e.name, "its data overlaps the next record"));
        if (recordEnd < next)
            throw BuildError(EntryError(e.name, Counted(next - recordEnd, "unknown byte") +
                                                (next - recordEnd == 1 ? " follows" : " follow") +
                                                " its data, where the self-extractor expects the next record"));
        if (flags & FlagEncrypted) ++plan.summary.encrypted;
        if ((flags & FlagUtf8Name) && !IsAscii(e.name) && utf8Names++ == 0) firstUtf8Name = e.name;
    }
    if (utf8Names > 0)
        plan.summary.warnings.push_back(std::to_string(utf8Names) + " entry name(s) flagged UTF-8 hold non-ASCII "
                                        "characters (" + Quoted(firstUtf8Name) + "); the self-extractor uses "
                                        "names as stored, as ANSI text, so they will come out garbled");

    // Every offset at or behind an insertion point moves by 4 per point,
    // and everything by the bytes left out in front.
    std::sort(insertions.begin(), insertions.end());
    auto moved = [&](uint64_t offset) {
        const size_t before = std::upper_bound(insertions.begin(), insertions.end(), offset) - insertions.begin();
        return offset - plan.begin + 4 * before;
    };
    for (uint64_t point : insertions)
        plan.edits.push_back({point, 0, Bytes(SpanningSignature, SpanningSignature + 4)});

    plan.layout = z;
    for (ZipEntry& e : plan.layout.entries) {
        const uint32_t local = uint32_t(moved(e.localHeaderOffset));
        if (local != e.localHeaderOffset) plan.edits.push_back({e.centralHeaderOffset + 42u, 4, Le32(local)});
        e.localHeaderOffset = local;
        e.centralHeaderOffset = uint32_t(moved(e.centralHeaderOffset));
    }
    plan.layout.centralDirectoryOffset = uint32_t(moved(z.centralDirectoryOffset));
    plan.layout.endRecordOffset = uint32_t(moved(z.endRecordOffset));
    if (plan.layout.centralDirectoryOffset != z.centralDirectoryOffset)
        plan.edits.push_back({z.endRecordOffset + 16u, 4, Le32(plan.layout.centralDirectoryOffset)});
    std::sort(plan.edits.begin(), plan.edits.end(), [](const Edit& x, const Edit& y) { return x.at < y.at; });
    plan.size = plan.end - plan.begin + 4 * insertions.size();
    if (plan.size > ImageLimit)
        throw BuildError("the archive would have " + std::to_string(plan.size) +
                         " bytes; a self-extractor must stay below 2 GiB, since it reads itself with signed "
                         "32-bit offsets");
    return plan;
}

void CopyArchive(const Source& a, const ArchivePlan& plan, Sink& out) {
    const EditedSource planned(a, plan.begin, plan.end, plan.edits);
    CopyRange(planned, 0, planned.Size(), out);
}

Bytes NormaliseArchive(const Bytes& archive, NormaliseSummary* summary) {
    const MemorySource source(archive);
    const ArchivePlan plan = PlanArchive(source, false);
    Bytes out;
    MemorySink sink(out);
    CopyArchive(source, plan, sink);
    if (summary) *summary = plan.summary;
    return out;
}

}  // namespace imagebuilder
