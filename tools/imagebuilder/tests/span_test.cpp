// Spanned sets: where the disks end, the set's files, and the archive's own
// disk fields.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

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
    for (const SpanFile& f : w.set.files) w.files.push_back(ReadFile(f.path));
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

// Data in front of the archive whose offsets were adjusted, as zip -A does.
Bytes WithDataInFront(const Bytes& zip, size_t count) {
    const ZipLayout z = ParseZipArchive(zip);
    Bytes out(count, 'x');
    out.insert(out.end(), zip.begin(), zip.end());
    for (const ZipEntry& e : z.entries) Put32(out, count + e.centralHeaderOffset + 42, e.localHeaderOffset + count);
    Put32(out, count + z.endRecordOffset + 16, z.centralDirectoryOffset + uint32_t(count));
    return out;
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
                    EXPECT_TRUE(w.files[i] == expected[i]) << w.set.files[i].path << " differs";
                    EXPECT_EQ(w.set.files[i].size, w.files[i].size()) << w.set.files[i].path << ", as planned";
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
    EXPECT_EQ(w.set.files[0].path, dir + "/set/disk1/Setup.exe");
    EXPECT_EQ(w.set.files[0].part, -1);
    EXPECT_EQ(w.set.files[1].path, dir + "/set/disk2/Setup.exe");
    EXPECT_EQ(w.set.files[2].path, dir + "/set/disk3/Setup.exe");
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
    EXPECT_EQ(w.set.files[0].path, dir + "/out/disk1/setup.EXE");
    EXPECT_EQ(w.set.files[1].path, dir + "/out/disk1/setup.ZIP");
    EXPECT_EQ(w.set.files[1].part, 0);
    EXPECT_EQ(w.set.files[2].path, dir + "/out/disk2/setup.ZIP");
    ExpectAllEntries(WalkSpannedLikeStub(Disks(w), 0));
    std::filesystem::remove_all(dir);
}

TEST(SpannedSet, Refusals) {
    const Bytes zip = MakeZip(SetEntries), tiny = MakeZip({{"a", "b", false, Deferral::None}});
    EXPECT_THROW(PlanSpannedSet(MakeStub(), MemorySource(zip), {}, {2, "d", true}, "setup.bin"), BuildError);
    EXPECT_THROW(PlanSpannedSet(MakeStub(), MemorySource(tiny), {}, {40, "d", true}, "s.exe"), BuildError);
}

// Other tools read the set too: Info-ZIP joins a split archive only when
// every disk number and disk-relative offset is right.
TEST(SpannedSet, InfoZipJoinsTheSet) {
    if (!HaveTool("zip") || !HaveTool("unzip")) GTEST_SKIP() << "zip/unzip not installed";
    const std::string dir = TempDir();
    const std::vector<Bytes> parts = Disks(WriteSet(MakeZip(SetEntries), {}, {4, dir + "/set", false}, "s.exe"));
    for (size_t k = 0; k < parts.size(); ++k) {
        char name[16];
        std::snprintf(name, sizeof name, k + 1 < parts.size() ? "/x.z%02zu" : "/x.zip", k + 1);
        WriteFile(dir + name, parts[k]);
    }
    EXPECT_EQ(RunShell("cd " + dir + " && zip -q -s 0 x.zip --out joined.zip && unzip -tq joined.zip >/dev/null"), 0);
    RunShell("rm -rf " + dir);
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
