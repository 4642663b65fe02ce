// Spanned sets: where the disks end, the set's files, and the archive's own
// disk fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "fixtures.h"
#include "span.h"

namespace imagebuilder::test {
namespace {

std::string Pattern(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(seed + (i * 7 + i / 13) % 23);
    return s;
}

const std::vector<EntrySpec> SetEntries = {
    {"first.txt", Pattern(3000, 'a'), false, Deferral::None},
    {"folder/", "", false, Deferral::None},
    {"folder/packed.txt", Pattern(9000, 'k'), true, Deferral::Descriptor},
    {"tiny", "t", false, Deferral::None},
    {"last.bin", Pattern(2500, 'z'), false, Deferral::DescriptorNoSignature},
};

void ExpectAllEntries(const std::vector<WalkedEntry>& walked) {
    ASSERT_EQ(walked.size(), SetEntries.size());
    for (size_t i = 0; i < walked.size(); ++i) {
        EXPECT_EQ(walked[i].name, SetEntries[i].name);
        EXPECT_EQ(walked[i].data, SetEntries[i].data) << walked[i].name;
    }
}

// ---- the set as the builder once made it, wholly in memory ------------------
//
// The planned archive copied out, the spanning signature put in front, the
// disk fields patched in place and the parts cut out of it: the plain way,
// which held the archive several times over.  The builder reads the same
// bytes through edits of the source archive; what it writes must match
// this byte for byte.

Bytes SpanArchive(const Bytes& archive) {
    if (HasBytesAt(archive, 0, SpanningSignature, 4)) return archive;
    const ZipLayout z = ParseZipArchive(archive);
    Bytes spanned(SpanningSignature, SpanningSignature + 4);
    spanned.insert(spanned.end(), archive.begin(), archive.end());
    for (const ZipEntry& e : z.entries) Put32(spanned, 4 + e.centralHeaderOffset + 42, e.localHeaderOffset + 4);
    Put32(spanned, 4 + z.endRecordOffset + 16, z.centralDirectoryOffset + 4);
    return spanned;
}

void MarkDisks(Bytes& a, const std::vector<uint32_t>& starts) {
    const ZipLayout z = ParseZipArchive(a);
    auto diskOf = [&](uint32_t offset) {
        return uint16_t(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin() - 1);
    };
    const uint16_t endDisk = diskOf(z.endRecordOffset);
    uint16_t onEndDisk = 0;
    for (const ZipEntry& e : z.entries) {
        const uint16_t disk = diskOf(e.localHeaderOffset);
        Put16(a, e.centralHeaderOffset + 34, disk);
        Put32(a, e.centralHeaderOffset + 42, e.localHeaderOffset - starts[disk]);
        if (diskOf(e.centralHeaderOffset) == endDisk) ++onEndDisk;
    }
    const uint16_t centralDisk = diskOf(z.centralDirectoryOffset);
    Put16(a, z.endRecordOffset + 4, endDisk);
    Put16(a, z.endRecordOffset + 6, centralDisk);
    Put16(a, z.endRecordOffset + 8, onEndDisk);
    Put32(a, z.endRecordOffset + 16, z.centralDirectoryOffset - starts[centralDisk]);
}

// The contents of the set's files, in the order of SpannedSet::files.
std::vector<Bytes> BuildInMemory(const Bytes& zip, const ImageOptions& options, const SpanOptions& span) {
    const ArchivePlan plan = PlanArchive(MemorySource(zip), options.raw);
    Bytes archive;
    uint64_t at = plan.begin;
    for (const Edit& e : plan.edits) {
        archive.insert(archive.end(), zip.begin() + at, zip.begin() + e.at);
        archive.insert(archive.end(), e.bytes.begin(), e.bytes.end());
        at = e.at + e.drop;
    }
    archive.insert(archive.end(), zip.begin() + at, zip.begin() + plan.end);
    Bytes spanned = SpanArchive(archive);
    const ZipLayout layout = ParseZipArchive(spanned);
    const std::vector<uint32_t> starts = ChooseSplitPoints(MemorySource(spanned), span.disks);
    MarkDisks(spanned, starts);
    std::vector<Bytes> parts;
    for (size_t k = 0; k < starts.size(); ++k)
        parts.emplace_back(spanned.begin() + starts[k],
                           k + 1 < starts.size() ? spanned.begin() + starts[k + 1] : spanned.end());

    ImageOptions imageOptions = options;
    if (!options.raw && plan.summary.encrypted > 0) imageOptions.flags |= FlagAskPassword;
    imageOptions.flags |= FlagSpannedSet;
    if (span.usesExe) imageOptions.flags |= FlagSpannedUsesExe;
    else imageOptions.flags &= ~uint32_t(FlagSpannedUsesExe);
    PayloadArchive payload;
    payload.layout = layout;
    payload.endRecordHere = false;
    if (span.usesExe) {
        payload.size = parts[0].size();
        payload.write = [&](Sink& out) { out.Append(parts[0]); };
        payload.padInFront = true;
    }
    std::vector<Bytes> files(1);
    MemorySink image(files[0]);
    AssembleImage(MakeStub(), payload, imageOptions, image);
    for (size_t k = span.usesExe ? 1 : 0; k < parts.size(); ++k) files.push_back(parts[k]);
    return files;
}

// ---- the set as the builder writes it -------------------------------------

struct Written {
    SpannedSet set;
    Image image;
    std::vector<Bytes> files;   // in the order of set.files
};

Written WriteSet(const Bytes& zip, const ImageOptions& options, const SpanOptions& span,
                 const std::string& outPath = "setup.exe") {
    const MemorySource source(zip);
    Written w;
    w.set = PlanSpannedSet(MakeStub(), source, options, span, outPath);
    w.image = WriteSpannedSet(MakeStub(), source, w.set);
    for (const SpanFile& f : w.set.files) w.files.push_back(ReadFile(f.file.Path()));
    return w;
}

// The files the stub reads one after the other: the stub image and the
// later disks' parts (.EXE sets), or every disk's .ZIP.
std::vector<Bytes> Disks(const Written& w) {
    std::vector<Bytes> disks;
    for (size_t i = 0; i < w.files.size(); ++i)
        if (w.set.files[i].part >= 0 || w.set.usesExe) disks.push_back(w.files[i]);
    return disks;
}

TEST(SpannedSet, EveryDiskEndsWhereTheStubCanChangeDisks) {
    const Bytes spanned = SpanArchive(NormaliseArchive(MakeZip(SetEntries), nullptr));
    ASSERT_TRUE(HasBytesAt(spanned, 0, SpanningSignature, 4));
    for (uint32_t disks : {1u, 2u, 3u, 5u, 8u, 13u}) {
        SCOPED_TRACE(disks);
        const std::vector<uint32_t> starts = ChooseSplitPoints(MemorySource(spanned), disks);
        ASSERT_EQ(starts.size(), disks);
        std::vector<Bytes> parts;
        for (size_t k = 0; k < starts.size(); ++k) {
            ASSERT_TRUE(k == 0 || starts[k] > starts[k - 1]);
            const size_t end = k + 1 < starts.size() ? starts[k + 1] : spanned.size();
            parts.emplace_back(spanned.begin() + starts[k], spanned.begin() + end);
        }
        ExpectAllEntries(WalkSpannedLikeStub(parts, 0));
        // Near-equal shares where the archive allows it.
        if (disks == 3) {
            EXPECT_NEAR(double(starts[1]), spanned.size() / 3.0, 1.0);
            EXPECT_NEAR(double(starts[2]), spanned.size() * 2 / 3.0, 1.0);
        }
    }
}

// Entries flagged encrypted (the data is not, which the builder does not
// look at): each one's first 12 data bytes are the header the stub reads in
// one piece.
Bytes Encrypted(Bytes zip) {
    for (const ZipEntry& e : ParseZipArchive(zip).entries) {
        if (e.compressedSize < EncryptionHeaderSize) continue;
        Put16(zip, e.localHeaderOffset + 6, Get16(zip, e.localHeaderOffset + 6) | FlagEncrypted);
        Put16(zip, e.centralHeaderOffset + 8, e.flags | FlagEncrypted);
    }
    return zip;
}

TEST(SpannedSet, NeverEndsADiskInsideAnEncryptionHeader) {
    const Bytes spanned = SpanArchive(Encrypted(MakeZip({{"secret", Pattern(40, 's'), false, Deferral::None}})));
    const uint64_t data = 4 + LocalHeaderSize + 6;
    for (uint32_t disks = 2; disks <= 6; ++disks) {
        for (uint32_t start : ChooseSplitPoints(MemorySource(spanned), disks)) {
            EXPECT_FALSE(start > 4 && start < data + EncryptionHeaderSize)
                << disks << " disks, a disk ends at " << start;
        }
    }
}

TEST(SpannedSet, WrittenAsBuiltInMemory) {
    const Bytes plain = MakeZip(SetEntries, "a comment");
    const Bytes inFront = WithDataInFront(plain, 1000);
    struct Input {
        const char* what;
        Bytes zip;
        bool raw;
    } inputs[] = {
        {"descriptors of both forms, a folder, deflated", plain, false},
        {"descriptors without signature, raw", plain, true},
        {"encrypted", Encrypted(plain), false},
        {"data in front, left out", inFront, false},
        {"data in front, raw", inFront, true},
        {"a spanned archive, raw", SpanArchive(plain), true},
        {"no entries", MakeZip({}), false},
    };
    const std::string dir = TempDir();
    int built = 0;
    for (const Input& input : inputs) {
        for (uint32_t disks = 1; disks <= 5; ++disks) {
            for (bool usesExe : {true, false}) {
                SCOPED_TRACE(std::string(input.what) + ", " + std::to_string(disks) + " disks, " +
                             (usesExe ? "exe" : "zip"));
                ImageOptions options;
                options.raw = input.raw;
                options.text.title = "Set";
                const SpanOptions span{disks, dir + "/" + std::to_string(built++), usesExe};
                std::vector<Bytes> expected;
                try {
                    expected = BuildInMemory(input.zip, options, span);
                } catch (const BuildError& refused) {   // too few places to split
                    try {
                        WriteSet(input.zip, options, span);
                        ADD_FAILURE() << "accepted, refused in memory: " << refused.what();
                    } catch (const BuildError& e) {
                        EXPECT_STREQ(e.what(), refused.what());
                    }
                    continue;
                }
                const Written w = WriteSet(input.zip, options, span);
                ASSERT_EQ(w.files.size(), expected.size());
                for (size_t i = 0; i < expected.size(); ++i) {
                    EXPECT_TRUE(w.files[i] == expected[i]) << w.set.files[i].file.Path() << " differs";
                    EXPECT_EQ(w.set.files[i].file.Size(), w.files[i].size()) << w.set.files[i].file.Path()
                                                                             << ", as planned";
                }
            }
        }
    }
    EXPECT_GT(built, 50);
    std::filesystem::remove_all(dir);
}

TEST(SpannedSet, ExeSetFilesAndRecord) {
    ImageOptions options;
    options.text.folder = "C:\\out";
    options.flags = 0x200;
    const std::string dir = TempDir();
    const Written w = WriteSet(MakeZip(SetEntries), options, {3, dir + "/set", true}, "/x/Setup.exe");
    const Bytes& image = w.files[0];
    const auto field = [&](const char* name) { return ReadRecordField(image, w.image.recordOffset, name); };
    EXPECT_EQ(field("SettingsFlags"), 0x200u | 0x1000u | 0x8000u);
    EXPECT_EQ(field("EndRecordOffset"), 0u);
    EXPECT_EQ(field("TextBlockOffset") + 11, field("ArchiveOffset"));   // "C:\out" and four empty strings
    EXPECT_EQ(field("StoredPrefixCrc"), ComputePrefixCrc(image));
    uint32_t total = 0;
    for (const EntrySpec& e : SetEntries) total += uint32_t(e.data.size());
    EXPECT_EQ(field("TotalUncompressedSize"), total);
    // Disk 1's file ends with its part of the archive, the section's raw
    // data still a FileAlignment multiple.
    EXPECT_EQ(image.size(), field("ArchiveOffset") + w.set.PartEnd(0));
    EXPECT_EQ(image.size() % StubFileAlignment, 0u);
    EXPECT_EQ(w.image.sectionOffset, 0x800u);   // the padding stands in front of the text block
    EXPECT_TRUE(std::all_of(image.begin() + 0x800, image.begin() + field("TextBlockOffset"),
                            [](uint8_t v) { return v == 0; }));
    EXPECT_TRUE(HasBytesAt(image, field("ArchiveOffset"), SpanningSignature, 4));
    EXPECT_EQ(ParsePeImage(image).sectionCount, 3u);

    ASSERT_EQ(w.set.files.size(), 3u);
    EXPECT_EQ(w.set.files[0].file.Path(), dir + "/set/disk1/Setup.exe");
    EXPECT_EQ(w.set.files[0].part, -1);
    EXPECT_EQ(w.set.files[1].file.Path(), dir + "/set/disk2/Setup.exe");
    EXPECT_EQ(w.set.files[2].file.Path(), dir + "/set/disk3/Setup.exe");
    ExpectAllEntries(WalkSpannedLikeStub(Disks(w), field("ArchiveOffset")));
    std::filesystem::remove_all(dir);
}

TEST(SpannedSet, ZipSetFilesAndRecord) {
    ImageOptions options;
    options.flags = 0x8000;   // the naming decides this bit
    const std::string dir = TempDir();
    const Written w = WriteSet(MakeZip(SetEntries), options, {2, dir + "/out", false}, "setup.EXE");
    const auto field = [&](const char* name) { return ReadRecordField(w.files[0], w.image.recordOffset, name); };
    EXPECT_EQ(field("SettingsFlags"), 0x1000u);
    EXPECT_EQ(field("ArchiveOffset"), field("TextBlockOffset") + 5);   // no archive in the image
    EXPECT_EQ(w.image.archiveSize, 0u);
    EXPECT_EQ(field("EndRecordOffset"), 0u);

    ASSERT_EQ(w.set.files.size(), 3u);
    EXPECT_EQ(w.set.files[0].file.Path(), dir + "/out/disk1/setup.EXE");
    EXPECT_EQ(w.set.files[1].file.Path(), dir + "/out/disk1/setup.ZIP");
    EXPECT_EQ(w.set.files[1].part, 0);
    EXPECT_EQ(w.set.files[2].file.Path(), dir + "/out/disk2/setup.ZIP");
    ExpectAllEntries(WalkSpannedLikeStub(Disks(w), 0));
    std::filesystem::remove_all(dir);
}

TEST(SpannedSet, Refusals) {
    const Bytes zip = MakeZip(SetEntries), tiny = MakeZip({{"a", "b", false, Deferral::None}});
    EXPECT_THROW(PlanSpannedSet(MakeStub(), MemorySource(zip), {}, {2, "d", true}, "setup.bin"), BuildError);
    EXPECT_THROW(PlanSpannedSet(MakeStub(), MemorySource(tiny), {}, {40, "d", true}, "s.exe"), BuildError);
}

// ---- the set as the ZIP format reads it ------------------------------------
//
// Written from the format's description, not from the builder's code.
// Disk 1 starts with the spanning signature PK 07 08.  The end record, with
// its comment, ends the last disk; it gives its own disk (+4), the disk the
// central directory starts on (+6), the directory's headers on the end
// record's disk (+8) and in all (+10), the directory's size (+12) and its
// offset on the disk it starts on (+16).  Each central header gives the disk
// its entry starts on (+34) and its local header's offset there (+42).
// Disks are numbered from 0 in these fields; no header spans two disks.

struct ReadSet {
    std::string fault;               // empty when every field reads right
    std::vector<std::string> names;  // in the order of the central directory
};

uint32_t Le(const Bytes& b, uint64_t at, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | b.at(at + i);
    return v;
}

bool Signature(const Bytes& b, uint64_t at, const char (&signature)[5]) {
    return at + 4 <= b.size() && std::equal(b.begin() + at, b.begin() + at + 4, signature);
}

// `parts`: each disk's part of the archive, disk 1's from the archive's
// first byte.
ReadSet ReadByTheFormat(const std::vector<Bytes>& parts) {
    ReadSet read;
    auto fault = [&](const std::string& what) {
        read.fault = what;
        return read;
    };
    auto where = [](uint64_t disk, uint64_t at) {
        return "disk " + std::to_string(disk + 1) + " at " + std::to_string(at);
    };
    if (!Signature(parts.front(), 0, "PK\7\10")) return fault("disk 1 does not start with PK 07 08");
    const uint32_t lastDisk = uint32_t(parts.size() - 1);
    const Bytes& last = parts.back();
    int64_t end = int64_t(last.size()) - 22;
    while (end >= 0 && !(Signature(last, end, "PK\5\6") && end + 22 + Le(last, end + 20, 2) == last.size()))
        --end;
    if (end < 0) return fault("no end record ends the last disk");
    const uint32_t thisDisk = Le(last, end + 4, 2), directoryDisk = Le(last, end + 6, 2);
    const uint32_t onThisDisk = Le(last, end + 8, 2), total = Le(last, end + 10, 2);
    const uint32_t directorySize = Le(last, end + 12, 4), directoryOffset = Le(last, end + 16, 4);
    if (thisDisk != lastDisk) return fault("the end record says it is on disk " + std::to_string(thisDisk + 1));
    if (directoryDisk > lastDisk || directoryOffset > parts[directoryDisk].size())
        return fault("the directory starts on " + where(directoryDisk, directoryOffset) + ", beyond the set");

    uint32_t disk = directoryDisk, onLastDisk = 0;
    uint64_t at = directoryOffset, size = 0;
    auto onToNextDisk = [&] {
        if (at == parts[disk].size() && disk < lastDisk) ++disk, at = 0;
    };
    for (uint32_t i = 0; i < total; ++i) {
        onToNextDisk();
        const Bytes& p = parts[disk];
        const std::string header = "central header " + std::to_string(i + 1) + " (" + where(disk, at) + ")";
        if (!Signature(p, at, "PK\1\2") || at + 46 > p.size()) return fault(header + " is missing");
        const uint64_t length = 46 + Le(p, at + 28, 2) + Le(p, at + 30, 2) + Le(p, at + 32, 2);
        if (at + length > p.size()) return fault(header + " runs past the end of its disk");
        const std::string name(p.begin() + at + 46, p.begin() + at + 46 + Le(p, at + 28, 2));
        const uint32_t localDisk = Le(p, at + 34, 2), local = Le(p, at + 42, 4);
        const Bytes* q = localDisk <= lastDisk ? &parts[localDisk] : nullptr;
        if (!q || !Signature(*q, local, "PK\3\4") || local + 30 + name.size() > q->size() ||
            Le(*q, local + 26, 2) != name.size() || !std::equal(name.begin(), name.end(), q->begin() + local + 30))
            return fault(header + " places the local header of '" + name + "' at " + where(localDisk, local) +
                         ", where it is not");
        read.names.push_back(name);
        size += length;
        if (disk == lastDisk) ++onLastDisk;
        at += length;
    }
    onToNextDisk();
    if (disk != lastDisk || at != uint64_t(end))
        return fault("the directory's " + std::to_string(total) + " headers end on " + where(disk, at) +
                     ", the end record is on " + where(lastDisk, end));
    if (size != directorySize)
        return fault("the directory has " + std::to_string(size) + " bytes, the end record says " +
                     std::to_string(directorySize));
    if (onLastDisk != onThisDisk)
        return fault("the last disk holds " + std::to_string(onLastDisk) + " central headers, the end record says " +
                     std::to_string(onThisDisk));
    return read;
}

// Each disk's part of the archive.  Disk 1 of an .EXE set is the
// self-extractor, its part of the archive behind the stub: offsets on it
// count from the archive's first byte, as in a single self-extractor.
std::vector<Bytes> Parts(const Written& w) {
    std::vector<Bytes> parts = Disks(w);
    if (w.set.usesExe) {
        const uint32_t archive = Get32(parts[0], FindSettingsRecord(parts[0]) + 12);
        parts[0].erase(parts[0].begin(), parts[0].begin() + archive);
    }
    return parts;
}

// Archives whose central directory is large beside their data, so that
// disks end inside it, between its headers, and at the end record.
std::vector<EntrySpec> Commented(size_t commentLength) {
    std::vector<EntrySpec> entries = SetEntries;
    for (EntrySpec& e : entries) e.comment = Pattern(commentLength, 'C');
    return entries;
}

struct LargeDirectory {
    const char* what;
    std::vector<EntrySpec> entries;
    std::string comment;          // the archive's
    uint32_t endRecordFrom = 0;   // over this many disks or more, a disk ends at the end record
};

const LargeDirectory LargeDirectories[] = {
    {"headers of 6 KB", Commented(6000), ""},
    {"headers of 2 KB and an archive comment of 5 KB", Commented(2000), Pattern(5000, 'A'), 4},
};

// Where the disks of a set end: inside the directory, between its headers,
// and right at the end record.
struct Boundaries {
    int insideDirectory = 0, atEndRecord = 0;
};

Boundaries Classify(const SpannedSet& set) {
    Boundaries b;
    for (size_t k = 1; k < set.partStarts.size(); ++k) {
        const uint32_t start = set.partStarts[k];
        b.insideDirectory += start > set.layout.centralDirectoryOffset && start < set.layout.endRecordOffset;
        b.atEndRecord += start == set.layout.endRecordOffset;
    }
    return b;
}

std::vector<std::string> Names(const std::vector<EntrySpec>& entries) {
    std::vector<std::string> names;
    for (const EntrySpec& e : entries) names.push_back(e.name);
    return names;
}

TEST(SpannedSet, DiskFieldsAsTheFormatReadsThem) {
    const std::string dir = TempDir();
    int built = 0;
    for (const LargeDirectory& archive : LargeDirectories) {
        for (uint32_t disks = 2; disks <= 5; ++disks) {
            for (bool usesExe : {true, false}) {
                SCOPED_TRACE(std::string(archive.what) + ", " + std::to_string(disks) + " disks, " +
                             (usesExe ? "exe" : "zip"));
                const Written w = WriteSet(MakeZip(archive.entries, archive.comment), {},
                                           {disks, dir + "/" + std::to_string(built++), usesExe});
                const Boundaries b = Classify(w.set);
                EXPECT_GT(b.insideDirectory, 0);
                EXPECT_EQ(b.atEndRecord, archive.endRecordFrom && disks >= archive.endRecordFrom ? 1 : 0);
                const ReadSet read = ReadByTheFormat(Parts(w));
                EXPECT_EQ(read.fault, "");
                EXPECT_EQ(read.names, Names(archive.entries));
            }
        }
    }
    std::filesystem::remove_all(dir);
}

// The reader above must not take a wrong field for a right one.
TEST(SpannedSet, TheFormatReaderTellsEveryWrongDiskField) {
    const std::string dir = TempDir();
    const LargeDirectory& archive = LargeDirectories[1];
    const Written w = WriteSet(MakeZip(archive.entries, archive.comment), {}, {4, dir + "/set", false});
    const std::vector<Bytes> good = Parts(w);
    // Over 4 disks the directory starts on disk 2, disk 3 starts at its
    // third header, and the end record with the archive comment is disk 4.
    const SpannedSet& set = w.set;
    ASSERT_TRUE(set.partStarts[1] < set.layout.centralDirectoryOffset &&
                set.layout.centralDirectoryOffset < set.partStarts[2]);
    ASSERT_EQ(set.partStarts[2], set.layout.entries[2].centralHeaderOffset);
    ASSERT_EQ(set.partStarts[3], set.layout.endRecordOffset);
    const uint64_t directory = set.layout.centralDirectoryOffset - set.partStarts[1];
    const std::string header1 = "central header 1 (disk 2 at " + std::to_string(directory) + ")";
    const uint64_t headers4End = set.layout.entries[4].centralHeaderOffset - set.partStarts[2];
    const std::string size = std::to_string(set.layout.centralDirectorySize);
    const std::string sizePlus1 = std::to_string(set.layout.centralDirectorySize + 1);
    struct Case {
        const char* what;
        size_t disk;   // the part changed, from 0
        uint64_t at;
        int width;
        int64_t by;
        std::string fault;
    } cases[] = {
        {"disk 1 without its spanning signature", 0, 0, 4, 1, "disk 1 does not start with PK 07 08"},
        {"an entry's disk", 1, directory + 34, 2, 1,
         header1 + " places the local header of 'first.txt' at disk 2 at 4, where it is not"},
        {"an entry's offset", 1, directory + 42, 4, 1,
         header1 + " places the local header of 'first.txt' at disk 1 at 5, where it is not"},
        {"the end record's disk", 3, 4, 2, -1, "the end record says it is on disk 3"},
        {"the directory's disk", 3, 6, 2, 1,
         "central header 1 (disk 3 at " + std::to_string(directory) + ") is missing"},
        {"the directory's offset", 3, 16, 4, 1,
         "central header 1 (disk 2 at " + std::to_string(directory + 1) + ") is missing"},
        {"the headers on the last disk", 3, 8, 2, 1, "the last disk holds 0 central headers, the end record says 1"},
        {"the headers in all", 3, 10, 2, -1,
         "the directory's 4 headers end on disk 3 at " + std::to_string(headers4End) +
             ", the end record is on disk 4 at 0"},
        {"the directory's size", 3, 12, 4, 1, "the directory has " + size + " bytes, the end record says " + sizePlus1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> parts = good;
        Bytes& p = parts[c.disk];
        if (c.width == 2) Put16(p, c.at, uint16_t(Get16(p, c.at) + c.by));
        else Put32(p, c.at, uint32_t(Get32(p, c.at) + c.by));
        EXPECT_EQ(ReadByTheFormat(parts).fault, c.fault);
    }
    std::filesystem::remove_all(dir);
}

// Other tools read the set too, each by its disk fields: Info-ZIP zip 3.0
// joins a split archive named as its own split archives are (x.z01, x.z02,
// ..., x.zip), and 7-Zip opens one.  Each has a shape it cannot read, as
// measured: zip seeks 20 bytes in front of the end record (for a Zip64
// locator) and gives up with "fseek: Invalid argument" where the end
// record starts the last disk; 7-Zip 26.02 takes the last disk for a whole
// archive, and cannot open it, where the directory starts on disk 1 at an
// offset below the last disk's size (so it does with a split archive of
// that shape that zip wrote).  Each tool gets the sets it can read, every
// set goes to one at least, and each must fail on a set with a wrong disk
// field.
struct Peer {
    const char* tools;      // needed on PATH
    const char* command;    // run in the folder of x.z01 ... x.zip, unzips into out/
    std::function<bool(const SpannedSet&)> reads;
};

const Peer Peers[] = {
    {"zip unzip", "zip -q -s 0 x.zip --out joined.zip && unzip -q joined.zip -d out >/dev/null",
     [](const SpannedSet& set) { return set.partStarts.back() != set.layout.endRecordOffset; }},
    {"7zz", "7zz x -y -oout x.zip >/dev/null",
     [](const SpannedSet& set) {
         const bool onDisk1 = set.partStarts.size() == 1 || set.layout.centralDirectoryOffset < set.partStarts[1];
         return !onDisk1 || set.layout.centralDirectoryOffset >= set.size - set.partStarts.back();
     }},
};

// The parts as x.z01 ... x.zip in a fresh folder; the tool's exit status.
int RunPeer(const Peer& peer, const std::vector<Bytes>& parts, const std::string& dir) {
    RunShell("rm -rf " + dir + " && mkdir " + dir);
    for (size_t k = 0; k < parts.size(); ++k) {
        char name[16];
        std::snprintf(name, sizeof name, k + 1 < parts.size() ? "/x.z%02zu" : "/x.zip", k + 1);
        WriteFile(dir + name, parts[k]);
    }
    return RunShell("cd " + dir + " && (" + peer.command + ") </dev/null 2>/dev/null");
}

TEST(SpannedSet, OtherToolsReadTheSet) {
    std::vector<LargeDirectory> archives(std::begin(LargeDirectories), std::end(LargeDirectories));
    archives.push_back({"disks ending in the entries' data", SetEntries, ""});
    const std::string dir = TempDir();
    std::vector<bool> present;
    for (const Peer& peer : Peers)
        present.push_back(RunShell(std::string("for t in ") + peer.tools + "; do command -v $t || exit 1; done "
                                                                           ">/dev/null") == 0);
    if (std::count(present.begin(), present.end(), true) == 0) GTEST_SKIP() << "neither Info-ZIP nor 7-Zip";
    std::vector<int> read(std::size(Peers), 0);
    int built = 0;
    for (const LargeDirectory& archive : archives) {
        for (uint32_t disks = 2; disks <= 5; ++disks) {
            for (bool usesExe : {true, false}) {
                SCOPED_TRACE(std::string(archive.what) + ", " + std::to_string(disks) + " disks, " +
                             (usesExe ? "exe" : "zip"));
                const Written w = WriteSet(MakeZip(archive.entries, archive.comment), {},
                                           {disks, dir + "/" + std::to_string(built++), usesExe});
                const std::vector<Bytes> parts = Parts(w);
                int readers = 0;
                for (size_t i = 0; i < std::size(Peers); ++i) {
                    if (!Peers[i].reads(w.set)) continue;
                    ++readers;
                    if (!present[i]) continue;
                    SCOPED_TRACE(Peers[i].tools);
                    ASSERT_EQ(RunPeer(Peers[i], parts, dir + "/peer"), 0);
                    for (const EntrySpec& e : archive.entries) {
                        if (e.name.back() == '/') continue;
                        EXPECT_EQ(ReadFile(dir + "/peer/out/" + e.name), Bytes(e.data.begin(), e.data.end()))
                            << e.name;
                    }
                    if (read[i]++ == 0) {
                        // The first central header's disk, and the end record's
                        // offset of the directory, one more: the tool fails.
                        const std::vector<uint32_t>& starts = w.set.partStarts;
                        auto diskOf = [&](uint32_t offset) {
                            return size_t(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin() - 1);
                        };
                        const uint32_t directory = w.set.layout.centralDirectoryOffset;
                        const uint32_t end = w.set.layout.endRecordOffset;
                        std::vector<Bytes> wrong = parts;
                        Bytes& first = wrong[diskOf(directory)];
                        const uint64_t disk = directory - starts[diskOf(directory)] + 34;
                        Put16(first, disk, uint16_t(Get16(first, disk) + 1));
                        EXPECT_NE(RunPeer(Peers[i], wrong, dir + "/peer"), 0) << "an entry's disk one more";
                        wrong = parts;
                        const uint64_t offset = end - starts.back() + 16;
                        Put32(wrong.back(), offset, Get32(wrong.back(), offset) + 1);
                        EXPECT_NE(RunPeer(Peers[i], wrong, dir + "/peer"), 0) << "the directory's offset one more";
                    }
                }
                EXPECT_GT(readers, 0);
            }
        }
    }
    for (size_t i = 0; i < std::size(Peers); ++i) EXPECT_TRUE(!present[i] || read[i] > 0) << Peers[i].tools;
    std::filesystem::remove_all(dir);
}

TEST(SpannedSet, CommandLineWritesTheDisks) {
    const std::string dir = TempDir();
    WriteFile(dir + "/stub.exe", MakeStub());
    WriteFile(dir + "/in.zip", MakeZip(SetEntries));
    int status;
    const std::string out =
        CaptureShell(std::string(IMAGEBUILDER_PATH) + " --stub " + dir + "/stub.exe --zip " + dir +
                         "/in.zip --out " + dir + "/setup.exe --span 2 --span-dir " + dir +
                         "/set --span-naming exe --print 2>&1",
                     &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("SettingsFlags=" + std::to_string(0x9000)), std::string::npos) << out;
    EXPECT_NE(out.find("Disk2File=" + dir + "/set/disk2/setup.exe"), std::string::npos) << out;
    std::vector<Bytes> disks = {ReadFile(dir + "/set/disk1/setup.exe"), ReadFile(dir + "/set/disk2/setup.exe")};
    const Bytes& first = disks[0];
    ExpectAllEntries(WalkSpannedLikeStub(disks, Get32(first, FindSettingsRecord(first) + 12)));
    RunShell("rm -rf " + dir);
}

}  // namespace
}  // namespace imagebuilder::test
