// Normalisation of archives for a reader that trusts local headers, and the
// archive refusals.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "fixtures.h"
#include "image.h"
#include "zip_archive.h"

namespace imagebuilder::test {
namespace {

const std::vector<EntrySpec> Mixed(Deferral deferral) {
    return {{"a.txt", "hello\n", false, deferral},
            {"dir/", "", false, Deferral::None},
            {"dir/b.txt", std::string(3000, 'b') + "tail", true, deferral},
            {"c.bin", std::string("\x01\x02\x03", 3), false, deferral}};
}

void ExpectEntries(const std::vector<WalkedEntry>& walked, const std::vector<EntrySpec>& specs) {
    ASSERT_EQ(walked.size(), specs.size());
    for (size_t i = 0; i < specs.size(); ++i) {
        EXPECT_EQ(walked[i].name, specs[i].name);
        EXPECT_EQ(walked[i].data, specs[i].data) << specs[i].name;
    }
}

// Every central header must still point at its own local header, and the
// end record at the central directory.
void ExpectConsistent(const Bytes& archive) {
    ZipLayout z = ParseZipArchive(archive);
    for (const ZipEntry& e : z.entries) {
        ASSERT_TRUE(HasBytesAt(archive, e.localHeaderOffset, LocalHeaderSignature, 4)) << e.name;
        uint16_t nameLength = Get16(archive, e.localHeaderOffset + 26);
        EXPECT_EQ(std::string(archive.begin() + e.localHeaderOffset + 30,
                              archive.begin() + e.localHeaderOffset + 30 + nameLength),
                  e.name);
    }
}

TEST(NormaliseArchive, FillsLocalHeadersOfEveryWriterShape) {
    struct Case {
        const char* shape;
        Deferral deferral;
        uint32_t filled, added;
        int64_t growth;
    } cases[] = {
        {"sizes in the local headers", Deferral::None, 0, 0, 0},
        {"descriptors with signature", Deferral::Descriptor, 3, 0, 0},
        {"descriptors without signature", Deferral::DescriptorNoSignature, 3, 3, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        const auto specs = Mixed(c.deferral);
        const Bytes zip = MakeZip(specs, "a comment");
        NormaliseSummary s;
        const Bytes out = NormaliseArchive(zip, &s);
        EXPECT_EQ(s.entries, 4u);
        EXPECT_EQ(s.dataDescriptors, c.deferral == Deferral::None ? 0u : 3u);
        EXPECT_EQ(s.localHeadersFilled, c.filled);
        EXPECT_EQ(s.signaturesAdded, c.added);
        EXPECT_EQ(int64_t(out.size()) - int64_t(zip.size()), c.growth);
        if (c.deferral == Deferral::None) EXPECT_EQ(out, zip);
        ExpectEntries(WalkLikeStub(out), specs);
        ExpectConsistent(out);
        // The data-descriptor flag stays, so the descriptor is still skipped.
        EXPECT_EQ(Get16(out, 6) & FlagDataDescriptor, c.deferral == Deferral::None ? 0 : 8);
    }
}

TEST(NormaliseArchive, MixedDescriptorFormsMoveOnlyLaterOffsets) {
    const std::vector<EntrySpec> specs = {{"one", "1111", false, Deferral::Descriptor},
                                          {"two", "2222", false, Deferral::DescriptorNoSignature},
                                          {"three", "3333", false, Deferral::None}};
    const Bytes zip = MakeZip(specs);
    const ZipLayout before = ParseZipArchive(zip);
    const Bytes out = NormaliseArchive(zip, nullptr);
    const ZipLayout after = ParseZipArchive(out);
    EXPECT_EQ(after.entries[0].localHeaderOffset, before.entries[0].localHeaderOffset);
    EXPECT_EQ(after.entries[1].localHeaderOffset, before.entries[1].localHeaderOffset);
    EXPECT_EQ(after.entries[2].localHeaderOffset, before.entries[2].localHeaderOffset + 4);
    EXPECT_EQ(after.centralDirectoryOffset, before.centralDirectoryOffset + 4);
    EXPECT_EQ(after.endRecordOffset, before.endRecordOffset + 4);
    ExpectEntries(WalkLikeStub(out), specs);
}

TEST(ParseZipArchive, FindsTheEndRecordBehindCommentsAndTrailingBytes) {
    const std::vector<EntrySpec> specs = {{"x", "data", false, Deferral::None}};
    const Bytes plain = MakeZip(specs);
    const uint32_t endRecord = uint32_t(plain.size()) - EndRecordSize;
    struct Case {
        const char* what;
        std::string comment;
        size_t trailing;
    } cases[] = {
        {"no comment", "", 0},
        {"a comment", "built today", 0},
        {"a comment holding an end-record signature", std::string("PK\x05\x06", 4) + "0123456789abcdefghij", 0},
        {"zero padding after the archive", "", 490},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes zip = MakeZip(specs, c.comment);
        zip.resize(zip.size() + c.trailing, 0);
        ZipLayout z = ParseZipArchive(zip);
        EXPECT_EQ(z.endRecordOffset, endRecord);
        EXPECT_EQ(z.totalUncompressedSize, 4u);
    }
}

TEST(ParseZipArchive, RefusesWhatTheStubCannotRead) {
    const std::vector<EntrySpec> specs = {{"a", "alpha", false, Deferral::Descriptor},
                                          {"b", "beta", false, Deferral::None}};
    const Bytes good = MakeZip(specs);
    const ZipLayout z = ParseZipArchive(good);
    const uint32_t end = z.endRecordOffset;
    const uint32_t central1 = z.entries[1].centralHeaderOffset;

    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        const char* message;
    } cases[] = {
        {"no end record", [&](Bytes& b) { b[end + 2] = 0; }, "no end-of-central-directory record"},
        {"too short for an end record", [&](Bytes& b) { b.resize(10); }, "no end-of-central-directory record"},
        {"Zip64 end locator", [&](Bytes& b) {
             const char locator[20] = {'P', 'K', 6, 7};
             b.insert(b.begin() + end, locator, locator + 20);
         }, "Zip64"},
        {"Zip64 size in the central directory", [&](Bytes& b) { Put32(b, central1 + 20, 0xFFFFFFFF); }, "Zip64"},
        {"Zip64 offset in the end record", [&](Bytes& b) { Put32(b, end + 16, 0xFFFFFFFF); }, "Zip64"},
        {"several disks", [&](Bytes& b) { Put16(b, end + 4, 1); }, "several disks"},
        {"central header damaged", [&](Bytes& b) { b[central1 + 2] = 9; }, "central directory header 2 of 2"},
        {"central directory elsewhere", [&](Bytes& b) { Put32(b, end + 16, 3); }, "does not follow its central directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes zip = good;
        c.damage(zip);
        try {
            NormaliseArchive(zip, nullptr);
            ADD_FAILURE() << "accepted";
        } catch (const BuildError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(NormaliseArchive, RefusesLocalRecordsItCannotRepair) {
    const std::vector<EntrySpec> specs = {{"a", "alpha", false, Deferral::Descriptor},
                                          {"b", "beta", false, Deferral::None}};
    const Bytes good = MakeZip(specs);
    const ZipLayout z = ParseZipArchive(good);
    const uint32_t descriptor = 30 + 1 + 5;
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        const char* message;
    } cases[] = {
        {"local header damaged", [&](Bytes& b) { b[z.entries[1].localHeaderOffset + 2] = 9; },
         "entry 'b': its local header is missing or damaged"},
        {"local header moved", [&](Bytes& b) { Put32(b, z.entries[1].centralHeaderOffset + 42, z.entries[1].localHeaderOffset + 1); },
         "entry 'a': 1 unknown bytes follow its data"},
        {"descriptor CRC differs", [&](Bytes& b) { b[descriptor + 4] ^= 1; },
         "entry 'a': its data descriptor does not match"},
        {"entry data overlaps the next record", [&](Bytes& b) {
             Put32(b, z.entries[1].centralHeaderOffset + 20, 40);
             Put32(b, z.entries[1].localHeaderOffset + 18, 40);
         }, "entry 'b': its data overlaps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes zip = good;
        c.damage(zip);
        try {
            NormaliseArchive(zip, nullptr);
            ADD_FAILURE() << "accepted";
        } catch (const BuildError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// Archives from real streaming writers; each must come out of the image
// readable both front to back (as the stub reads it) and by ordinary tools.
TEST(NormaliseArchive, RealStreamingWriters) {
    const std::string dir = TempDir();
    ASSERT_EQ(RunShell("mkdir -p " + dir + "/in/sub && cd " + dir + "/in && printf 'hello\\n' > a.txt && "
                       "seq 1 3000 > sub/c.txt && head -c 4000 /dev/urandom > b.bin && : > empty"),
              0);
    struct Writer {
        const char* tool;
        const char* command;   // run in dir/in, writes ../out.zip
    } writers[] = {
        {"zip", "zip -q -r - a.txt b.bin sub empty | cat > ../out.zip"},
        {"jar", "jar cf ../out.zip a.txt b.bin sub empty"},
        {"bsdtar", "bsdtar --format zip -cf - a.txt b.bin sub empty | cat > ../out.zip"},
    };
    int tried = 0;
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.tool);
        if (!HaveTool(w.tool)) continue;
        ++tried;
        ASSERT_EQ(RunShell("cd " + dir + "/in && rm -f ../out.zip && " + w.command), 0);
        // The archive as it stands in a built image, cut out at its offset.
        const Image image = BuildImage(MakeStub(), ReadFile(dir + "/out.zip"), ImageOptions{});
        const NormaliseSummary& s = image.summary;
        const Bytes out(image.bytes.begin() + image.archiveOffset,
                        image.bytes.begin() + image.archiveOffset + image.archiveSize);
        EXPECT_GT(s.localHeadersFilled, 0u) << "the writer left no sizes to fill";
        EXPECT_EQ(s.signaturesAdded, 0u);

        std::map<std::string, std::string> files;
        for (const WalkedEntry& e : WalkLikeStub(out)) files[e.name] = e.data;
        EXPECT_EQ(files["a.txt"], "hello\n");
        EXPECT_EQ(files["b.bin"].size(), 4000u);
        EXPECT_EQ(files["sub/c.txt"].size(), ReadFile(dir + "/in/sub/c.txt").size());
        EXPECT_EQ(files.count("empty"), 1u);

        WriteFile(dir + "/normalised.zip", out);
        if (HaveTool("unzip"))
            EXPECT_EQ(RunShell("unzip -tq " + dir + "/normalised.zip >/dev/null"), 0);
        if (HaveTool("python3"))
            EXPECT_EQ(RunShell("python3 -c \"import sys,zipfile; sys.exit(zipfile.ZipFile('" + dir +
                               "/normalised.zip').testzip() is not None)\""),
                      0);
    }
    if (tried == 0) GTEST_SKIP() << "none of zip, jar, bsdtar is installed";
    RunShell("rm -rf " + dir);
}

}  // namespace
}  // namespace imagebuilder::test
