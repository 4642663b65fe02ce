// Spanned sets: where the disks end, the set's files, and the archive's own
// disk fields.
#include <gtest/gtest.h>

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

TEST(SpannedSet, EveryDiskEndsWhereTheStubCanChangeDisks) {
    const Bytes spanned = SpanArchive(NormaliseArchive(MakeZip(SetEntries), nullptr));
    ASSERT_TRUE(HasBytesAt(spanned, 0, SpanningSignature, 4));
    for (uint32_t disks : {1u, 2u, 3u, 5u, 8u, 13u}) {
        SCOPED_TRACE(disks);
        const std::vector<uint32_t> starts = ChooseSplitPoints(spanned, disks);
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

TEST(SpannedSet, NeverEndsADiskInsideAnEncryptionHeader) {
    // An entry flagged encrypted: its first 12 data bytes are the header
    // the stub reads in one piece.
    Bytes zip = MakeZip({{"secret", Pattern(40, 's'), false, Deferral::None}});
    Put16(zip, 6, FlagEncrypted);
    const Bytes spanned = SpanArchive(zip);
    const uint64_t data = 4 + LocalHeaderSize + 6;
    for (uint32_t disks = 2; disks <= 6; ++disks) {
        for (uint32_t start : ChooseSplitPoints(spanned, disks)) {
            EXPECT_FALSE(start > 4 && start < data + EncryptionHeaderSize)
                << disks << " disks, a disk ends at " << start;
        }
    }
}

TEST(SpannedSet, ExeSetFilesAndRecord) {
    ImageOptions options;
    options.text.folder = "C:\\out";
    options.flags = 0x200;
    SpanOptions span{3, "/set", true};
    const SpannedSet set = BuildSpannedSet(MakeStub(), MemorySource(MakeZip(SetEntries)), options, span, "/x/Setup.exe");
    const Image& image = set.image;
    const auto field = [&](const char* name) { return ReadRecordField(image.bytes, image.recordOffset, name); };
    EXPECT_EQ(field("SettingsFlags"), 0x200u | 0x1000u | 0x8000u);
    EXPECT_EQ(field("EndRecordOffset"), 0u);
    EXPECT_EQ(field("TextBlockOffset") + 11, field("ArchiveOffset"));   // "C:\out" and four empty strings
    EXPECT_EQ(field("StoredPrefixCrc"), ComputePrefixCrc(image.bytes));
    uint32_t total = 0;
    for (const EntrySpec& e : SetEntries) total += uint32_t(e.data.size());
    EXPECT_EQ(field("TotalUncompressedSize"), total);
    // Disk 1's file ends with its part of the archive, the section's raw
    // data still a FileAlignment multiple.
    EXPECT_EQ(image.bytes.size(), field("ArchiveOffset") + set.parts[0].size());
    EXPECT_EQ(image.bytes.size() % StubFileAlignment, 0u);
    EXPECT_EQ(image.sectionOffset, 0x800u);   // the padding stands in front of the text block
    EXPECT_TRUE(std::all_of(image.bytes.begin() + 0x800, image.bytes.begin() + field("TextBlockOffset"),
                            [](uint8_t v) { return v == 0; }));
    EXPECT_TRUE(HasBytesAt(image.bytes, field("ArchiveOffset"), SpanningSignature, 4));
    EXPECT_EQ(ParsePeImage(image.bytes).sectionCount, 3u);

    ASSERT_EQ(set.files.size(), 3u);
    EXPECT_EQ(set.files[0].path, "/set/disk1/Setup.exe");
    EXPECT_EQ(set.files[0].part, -1);
    EXPECT_EQ(set.files[1].path, "/set/disk2/Setup.exe");
    EXPECT_EQ(set.files[2].path, "/set/disk3/Setup.exe");
    ExpectAllEntries(WalkSpannedLikeStub({image.bytes, set.parts[1], set.parts[2]}, field("ArchiveOffset")));
}

TEST(SpannedSet, ZipSetFilesAndRecord) {
    ImageOptions options;
    options.flags = 0x8000;   // the naming decides this bit
    SpanOptions span{2, "out", false};
    const SpannedSet set = BuildSpannedSet(MakeStub(), MemorySource(MakeZip(SetEntries)), options, span, "setup.EXE");
    const Image& image = set.image;
    const auto field = [&](const char* name) { return ReadRecordField(image.bytes, image.recordOffset, name); };
    EXPECT_EQ(field("SettingsFlags"), 0x1000u);
    EXPECT_EQ(field("ArchiveOffset"), field("TextBlockOffset") + 5);   // no archive in the image
    EXPECT_EQ(image.archiveSize, 0u);
    EXPECT_EQ(field("EndRecordOffset"), 0u);

    ASSERT_EQ(set.files.size(), 3u);
    EXPECT_EQ(set.files[0].path, "out/disk1/setup.EXE");
    EXPECT_EQ(set.files[1].path, "out/disk1/setup.ZIP");
    EXPECT_EQ(set.files[1].part, 0);
    EXPECT_EQ(set.files[2].path, "out/disk2/setup.ZIP");
    ExpectAllEntries(WalkSpannedLikeStub(set.parts, 0));
}

TEST(SpannedSet, Refusals) {
    SpanOptions span{2, "d", true};
    EXPECT_THROW(BuildSpannedSet(MakeStub(), MemorySource(MakeZip(SetEntries)), {}, span, "setup.bin"), BuildError);
    SpanOptions many{40, "d", true};
    EXPECT_THROW(BuildSpannedSet(MakeStub(), MemorySource(MakeZip({{"a", "b", false, Deferral::None}})), {}, many, "s.exe"),
                 BuildError);
}

// Other tools read the set too: Info-ZIP joins a split archive only when
// every disk number and disk-relative offset is right.
TEST(SpannedSet, InfoZipJoinsTheSet) {
    if (!HaveTool("zip") || !HaveTool("unzip")) GTEST_SKIP() << "zip/unzip not installed";
    const std::string dir = TempDir();
    const SpannedSet set = BuildSpannedSet(MakeStub(), MemorySource(MakeZip(SetEntries)), {}, {4, dir, false}, "s.exe");
    for (size_t k = 0; k < set.parts.size(); ++k) {
        char name[16];
        std::snprintf(name, sizeof name, k + 1 < set.parts.size() ? "/x.z%02zu" : "/x.zip", k + 1);
        WriteFile(dir + name, set.parts[k]);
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
