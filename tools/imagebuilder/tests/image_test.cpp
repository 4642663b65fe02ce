// The image: payload section, settings record, text block, prefix CRC and
// the refusals; and the command line as the Python tests drive it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>

#include "fixtures.h"
#include "image.h"

namespace imagebuilder::test {
namespace {

const std::vector<EntrySpec> Entries = {{"readme.txt", "read me\n", false, Deferral::Descriptor},
                                        {"data/x.bin", std::string(5000, 'x'), true, Deferral::None}};

uint32_t Crc(const Bytes& b, uint64_t from, uint64_t to) {
    return uint32_t(crc32_z(crc32_z(0, nullptr, 0), b.data() + from, to - from));
}

uint32_t Field(const Image& image, const char* name) {
    return ReadRecordField(image.bytes, image.recordOffset, name);
}

TEST(BuildImage, FillsEveryRecordField) {
    ImageOptions options;
    options.text = {"C:\\Target", "", "Hello?", "Title", "built for a test"};
    options.flags = 0x40212;
    const Bytes zip = MakeZip(Entries);
    const Image image = BuildImage(MakeStub(), zip, options);
    const Bytes& b = image.bytes;
    const Bytes normalised = NormaliseArchive(zip, nullptr);

    EXPECT_EQ(image.recordOffset, StubRecordOffset);
    const uint32_t payload = image.payloadOffset;
    EXPECT_EQ(payload, 0x800u);   // the stub's end, a FileAlignment multiple
    const std::string text("C:\\Target\0\0Hello?\0Title\0built for a test\0", 41);
    EXPECT_EQ(std::string(b.begin() + payload, b.begin() + payload + text.size()), text);

    EXPECT_EQ(Field(image, "TextBlockOffset"), payload);
    EXPECT_EQ(Field(image, "ArchiveOffset"), payload + text.size());
    const uint32_t archive = Field(image, "ArchiveOffset");
    EXPECT_EQ(Bytes(b.begin() + archive, b.begin() + archive + normalised.size()), normalised);
    EXPECT_EQ(Field(image, "EndRecordOffset"), archive + normalised.size() - EndRecordSize);
    EXPECT_TRUE(HasBytesAt(b, Field(image, "EndRecordOffset"), EndRecordSignature, 4));
    EXPECT_EQ(Field(image, "TotalUncompressedSize"), 8u + 5000u);
    EXPECT_EQ(Field(image, "SettingsFlags"), 0x40212u);
    EXPECT_EQ(Field(image, "BuildComplete"), 1u);
    EXPECT_EQ(Field(image, "ExpectedEntryPoint"), 0x1234u);
    Bytes zeroed = b;
    Put32(zeroed, StubRecordOffset + 8, 0);
    EXPECT_EQ(Field(image, "StoredPrefixCrc"), Crc(zeroed, 0, archive));
    // The reserved bytes and the rest of the stub are as they were.
    const Bytes stub = MakeStub();
    EXPECT_TRUE(std::equal(stub.begin() + 0x400, stub.begin() + StubRecordOffset + 8, b.begin() + 0x400));
    EXPECT_TRUE(std::equal(stub.begin() + StubRecordOffset + 58, stub.end(), b.begin() + StubRecordOffset + 58));
}

TEST(BuildImage, AppendsAProperPayloadSection) {
    const Bytes zip = MakeZip(Entries);
    const Image image = BuildImage(MakeStub(), zip, ImageOptions{});
    const Bytes& b = image.bytes;
    const uint32_t nt = StubNtHeaders;
    ASSERT_EQ(Get16(b, nt + 6), 3u);
    const uint32_t h = nt + NtHeadersSize + 2 * SectionHeaderSize;
    EXPECT_EQ(std::string(b.begin() + h, b.begin() + h + 8), "_vorpax_");
    const uint32_t payload = 5 + image.archiveSize;
    const uint32_t rawSize = Get32(b, h + 16);
    EXPECT_EQ(rawSize, (payload + 0x1FF) / 0x200 * 0x200);
    EXPECT_EQ(Get32(b, h + 8), (rawSize + 0xFFF) / 0x1000 * 0x1000);   // VirtualSize
    EXPECT_EQ(Get32(b, h + 12), 0x3000u);                              // right behind .data
    EXPECT_EQ(Get32(b, h + 20), 0x800u);                               // PointerToRawData
    EXPECT_EQ(Get32(b, h + 36), 0x40000040u);
    EXPECT_EQ(Get32(b, nt + 80), 0x3000u + Get32(b, h + 8));           // SizeOfImage
    EXPECT_EQ(Get32(b, nt + 32), 0x200u + rawSize);                    // SizeOfInitializedData
    EXPECT_EQ(b.size(), 0x800u + rawSize);
    EXPECT_TRUE(std::all_of(b.begin() + 0x800 + payload, b.end(), [](uint8_t v) { return v == 0; }));
    EXPECT_EQ(ParsePeImage(b).sectionCount, 3u);
}

TEST(BuildImage, PrefixCrcCoversWhatTheFlagSays) {
    const Bytes zip = MakeZip(Entries);
    for (uint32_t flags : {0u, 0x800u}) {
        SCOPED_TRACE(flags);
        ImageOptions options;
        options.flags = flags;
        const Image image = BuildImage(MakeStub(), zip, options);
        const uint32_t start = flags ? StubNtHeaders + NtHeadersSize : 0;
        Bytes zeroed = image.bytes;
        Put32(zeroed, StubRecordOffset + 8, 0);
        const uint32_t archive = Field(image, "ArchiveOffset");
        EXPECT_EQ(Field(image, "StoredPrefixCrc"), Crc(zeroed, start, archive));
        // A DOS-header byte counts only when the CRC starts at offset 0; the
        // archive never counts.
        Bytes changed = image.bytes;
        changed[2] ^= 0xFF;
        changed[archive] ^= 0xFF;
        EXPECT_EQ(ComputePrefixCrc(changed) == Field(image, "StoredPrefixCrc"), flags != 0);
    }
    ImageOptions off;
    off.crc = false;
    EXPECT_EQ(Field(BuildImage(MakeStub(), zip, off), "StoredPrefixCrc"), 0u);
}

TEST(BuildImage, TheFirstMarkerIsTheRecord) {
    StubShape shape;
    shape.secondMarker = true;
    const Image image = BuildImage(MakeStub(shape), MakeZip(Entries), ImageOptions{});
    EXPECT_EQ(image.recordOffset, StubRecordOffset);
    const uint32_t second = StubRecordOffset + 0x100;
    EXPECT_TRUE(std::all_of(image.bytes.begin() + second + 8, image.bytes.begin() + second + 58,
                            [](uint8_t v) { return v == 0; }));
}

TEST(BuildImage, WithoutTextBlockOrNormalisation) {
    ImageOptions options;
    options.textBlock = false;
    options.raw = true;
    const Bytes zip = MakeZip(Entries);
    const Image image = BuildImage(MakeStub(), zip, options);
    EXPECT_EQ(Field(image, "TextBlockOffset"), 0u);
    EXPECT_EQ(Field(image, "ArchiveOffset"), image.payloadOffset);
    EXPECT_FALSE(image.normalised);
    EXPECT_EQ(Bytes(image.bytes.begin() + image.payloadOffset,
                    image.bytes.begin() + image.payloadOffset + zip.size()),
              zip);
}

TEST(BuildImage, TextLimits) {
    struct Case {
        const char* what;
        TextBlockStrings text;
        const char* refusal;   // null: accepted
    } cases[] = {
        {"folder of 260", {std::string(260, 'f'), "", "", "", ""}, nullptr},
        {"folder of 261", {std::string(261, 'f'), "", "", "", ""}, "folder text has 261 characters"},
        {"intro of 513", {"", "", std::string(513, 'i'), "", ""}, nullptr},
        {"intro of 514", {"", "", std::string(514, 'i'), "", ""}, "intro text has 514 characters"},
        {"title of 64", {"", "", "", std::string(64, 't'), ""}, nullptr},
        {"title of 65", {"", "", "", std::string(65, 't'), ""}, "title text has 65 characters"},
        {"info of 511", {"", "", "", "", std::string(511, 'n')}, nullptr},
        {"info of 512", {"", "", "", "", std::string(512, 'n')}, "info text has 512 characters"},
        {"block of 1256", {"", std::string(1251, 'u'), "", "", ""}, nullptr},
        {"block of 1257", {"", std::string(730, 'u'), std::string(513, 'i'), "", std::string(9, 'n')},
         "text block has 1257 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            Bytes block = MakeTextBlock(c.text);
            EXPECT_EQ(c.refusal, nullptr);
            EXPECT_EQ(std::count(block.begin(), block.end(), 0), 5);
        } catch (const BuildError& e) {
            ASSERT_NE(c.refusal, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
        }
    }
}

TEST(BuildImage, RefusesStubsItCannotExtend) {
    StubShape full;
    full.sectionCount = 16;   // the table then ends 8 bytes before the first raw data
    StubShape fits;
    fits.sectionCount = 15;
    Bytes busy = MakeStub();
    busy[StubNtHeaders + NtHeadersSize + 2 * SectionHeaderSize + 20] = 1;
    Bytes noMarker = MakeStub();
    noMarker[StubRecordOffset + 7] = 3;
    Bytes notPe = MakeStub();
    notPe[StubNtHeaders] = 'N';
    Bytes pe64 = MakeStub();
    Put16(pe64, StubNtHeaders + 24, 0x20B);

    struct Case {
        const char* what;
        Bytes stub;
        const char* refusal;
    } cases[] = {
        {"one more header fits", MakeStub(fits), nullptr},
        {"section table full", MakeStub(full), "no room for another section header"},
        {"bytes behind the table in use", busy, "are in use"},
        {"no marker", noMarker, "marker not found"},
        {"not PE", notPe, "no PE header"},
        {"PE32+", pe64, "not a 32-bit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            BuildImage(c.stub, MakeZip(Entries), ImageOptions{});
            EXPECT_EQ(c.refusal, nullptr);
        } catch (const BuildError& e) {
            ASSERT_NE(c.refusal, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
        }
    }
}

TEST(BuildImage, SetsBeforeOrAfterTheCrc) {
    for (bool after : {false, true}) {
        SCOPED_TRACE(after);
        ImageOptions options;
        options.sets = {{"EndRecordOffset", 5}, {"BuildComplete", 0}};
        options.setAfterCrc = after;
        const Image image = BuildImage(MakeStub(), MakeZip(Entries), options);
        EXPECT_EQ(Field(image, "EndRecordOffset"), 5u);
        EXPECT_EQ(Field(image, "BuildComplete"), 0u);
        EXPECT_EQ(ComputePrefixCrc(image.bytes) == Field(image, "StoredPrefixCrc"), !after);
    }
    ImageOptions crc;
    crc.sets = {{"StoredPrefixCrc", 0x12345678}};
    EXPECT_EQ(Field(BuildImage(MakeStub(), MakeZip(Entries), crc), "StoredPrefixCrc"), 0x12345678u);
}

TEST(ResolveImageOffset, NamedBases) {
    const Image image = BuildImage(MakeStub(), MakeZip(Entries), ImageOptions{});
    struct Case {
        const char* spec;
        uint64_t expected;
    } cases[] = {
        {"100", 100},
        {"0x100", 0x100},
        {"record+8", StubRecordOffset + 8},
        {"text+0", image.payloadOffset},
        {"archive+4", image.archiveOffset + 4},
        {"archive-1", image.archiveOffset - 1},
        {"section+0x10", StubFirstSectionRaw + 0x10},
        {"dos+60", 60},
        {"pe+40", StubNtHeaders + 40},
    };
    for (const Case& c : cases) EXPECT_EQ(ResolveImageOffset(c.spec, image), c.expected) << c.spec;
    EXPECT_THROW(ResolveImageOffset("nowhere+1", image), BuildError);
    EXPECT_THROW(ResolveImageOffset("dos-1", image), BuildError);
}

// ---- the command line ------------------------------------------------------

struct Cli {
    std::string dir = TempDir();
    Cli() {
        WriteFile(dir + "/stub.exe", MakeStub());
        WriteFile(dir + "/in.zip", MakeZip(Entries));
    }
    ~Cli() { RunShell("rm -rf " + dir); }
    std::string Run(const std::string& options, int* status) {
        return CaptureShell(std::string(IMAGEBUILDER_PATH) + " --stub " + dir + "/stub.exe --zip " + dir +
                                "/in.zip --out " + dir + "/out.exe " + options + " 2>&1",
                            status);
    }
    std::map<std::string, std::string> Print(const std::string& options) {
        int status;
        std::string out = Run("--print " + options, &status);
        EXPECT_EQ(status, 0) << out;
        std::map<std::string, std::string> values;
        size_t at = 0;
        while (at < out.size()) {
            size_t end = out.find('\n', at);
            std::string line = out.substr(at, end - at);
            size_t eq = line.find('=');
            if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
            at = end == std::string::npos ? out.size() : end + 1;
        }
        return values;
    }
};

TEST(CommandLine, PrintsTheImageAndAppliesDamageInOrder) {
    Cli cli;
    auto plain = cli.Print("--intro Hi --flags 0x10");
    const Bytes built = ReadFile(cli.dir + "/out.exe");
    EXPECT_EQ(plain["SettingsFlags"], "16");
    EXPECT_EQ(plain["RecordOffset"], std::to_string(StubRecordOffset));
    EXPECT_EQ(plain["SectionTableOffset"], std::to_string(StubNtHeaders + NtHeadersSize));
    EXPECT_EQ(plain["FileSize"], std::to_string(built.size()));
    EXPECT_EQ(plain["Entries"], "2");
    EXPECT_EQ(plain["LocalHeadersFilled"], "1");
    EXPECT_EQ(plain["DescriptorSignaturesAdded"], "0");
    EXPECT_EQ(plain["StoredPrefixCrc"], std::to_string(ComputePrefixCrc(built)));
    for (const RecordField& f : RecordFields) EXPECT_EQ(plain.count(f.name), 1u) << f.name;

    // --flip alone breaks the CRC; with --recompute-crc the CRC fits again.
    const uint64_t flipped = StubFirstSectionRaw + 3;
    for (bool recompute : {false, true}) {
        auto values = cli.Print("--intro Hi --flags 0x10 --flip section+3" +
                                std::string(recompute ? " --recompute-crc" : ""));
        const Bytes damaged = ReadFile(cli.dir + "/out.exe");
        EXPECT_EQ(damaged[flipped], uint8_t(built[flipped] ^ 0xFF));
        EXPECT_EQ(ComputePrefixCrc(damaged) == Get32(damaged, StubRecordOffset + 8), recompute);
        EXPECT_EQ(values["StoredPrefixCrc"], std::to_string(Get32(damaged, StubRecordOffset + 8)));
    }

    auto cut = cli.Print("--intro Hi --flags 0x10 --truncate -3");
    EXPECT_EQ(std::stoull(cut["FileSize"]), built.size() - 3);
    EXPECT_EQ(ReadFile(cli.dir + "/out.exe").size(), built.size() - 3);
    cli.Print("--truncate 100");
    EXPECT_EQ(ReadFile(cli.dir + "/out.exe").size(), 100u);

    auto set = cli.Print("--set ArchiveOffset=0x900 --set SettingsFlags=4");
    EXPECT_EQ(set["ArchiveOffset"], "2304");
    EXPECT_EQ(set["SettingsFlags"], "4");
}

TEST(CommandLine, RefusalsExitNonZeroWithAMessage) {
    Cli cli;
    WriteFile(cli.dir + "/bad.zip", Bytes(100, 'x'));
    struct Case {
        std::string options;
        int status;
        const char* message;
    } cases[] = {
        {"--title " + std::string(65, 't'), 2, "title text has 65 characters"},
        {"--zip " + cli.dir + "/bad.zip", 2, "no end-of-central-directory record"},
        {"--set Nothing=1", 2, "unknown record field"},
        {"--flip archive+99999", 2, "lies beyond the file"},
        {"--bogus", 1, "unknown option --bogus"},
        {"--flags", 1, "--flags needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        int status;
        std::string out = cli.Run(c.options, &status);
        EXPECT_EQ(status, c.status);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace imagebuilder::test
