// The image: payload section, settings record, text block, prefix CRC and
// the refusals; and the command line as the Python tests drive it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <map>
#include <sstream>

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

TEST(BuildImage, AppendsAPayloadSectionThatMapsOnlyTheTextBlock) {
    const Bytes zip = MakeZip(Entries);
    ImageOptions options;
    options.text.info = "built";   // a text block of 10 bytes
    const Image image = BuildImage(MakeStub(), zip, options);
    const Bytes& b = image.bytes;
    const uint32_t nt = StubNtHeaders;
    ASSERT_EQ(Get16(b, nt + 6), 3u);
    const uint32_t h = nt + NtHeadersSize + 2 * SectionHeaderSize;
    EXPECT_EQ(std::string(b.begin() + h, b.begin() + h + 8), "_vorpax_");
    const uint32_t payload = 10 + image.archiveSize;
    const uint32_t rawSize = Get32(b, h + 16);
    EXPECT_EQ(rawSize, (payload + 0x1FF) / 0x200 * 0x200);             // SizeOfRawData: all of it
    EXPECT_EQ(Get32(b, h + 8), 10u);                                   // VirtualSize: the text block
    EXPECT_EQ(Get32(b, h + 12), 0x3000u);                              // right behind .data
    EXPECT_EQ(Get32(b, h + 20), 0x800u);                               // PointerToRawData
    EXPECT_EQ(Get32(b, h + 36), 0x40000040u);
    EXPECT_EQ(Get32(b, nt + 80), 0x4000u);                             // SizeOfImage: one page more
    EXPECT_EQ(Get32(b, nt + 32), 0x200u + rawSize);                    // SizeOfInitializedData
    EXPECT_EQ(b.size(), 0x800u + rawSize);
    EXPECT_TRUE(std::all_of(b.begin() + 0x800 + payload, b.end(), [](uint8_t v) { return v == 0; }));
    EXPECT_EQ(ParsePeImage(b).sectionCount, 3u);

    // Without a text block one byte is mapped: a VirtualSize of 0 means
    // SizeOfRawData to some loaders.
    ImageOptions none;
    none.textBlock = false;
    EXPECT_EQ(Get32(BuildImage(MakeStub(), zip, none).bytes, h + 8), 1u);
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
        {"folder of 261", {std::string(261, 'f'), "", "", "", ""}, "folder text has 261 bytes"},
        {"intro of 513", {"", "", std::string(513, 'i'), "", ""}, nullptr},
        {"intro of 514", {"", "", std::string(514, 'i'), "", ""}, "intro text has 514 bytes"},
        {"title of 64", {"", "", "", std::string(64, 't'), ""}, nullptr},
        {"title of 65", {"", "", "", std::string(65, 't'), ""}, "title text has 65 bytes"},
        {"info of 511", {"", "", "", "", std::string(511, 'n')}, nullptr},
        {"info of 512", {"", "", "", "", std::string(512, 'n')}, "info text has 512 bytes"},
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
    const Bytes finished = BuildImage(MakeStub(), MakeZip(Entries), ImageOptions{}).bytes;
    Bytes completeFlag = MakeStub();
    completeFlag[StubRecordOffset + 42] = 1;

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
        {"a finished self-extractor", finished, "already carries a payload"},
        {"a record marked complete", completeFlag, "already carries a payload"},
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

// A folder with a stub and an archive, and the built tool run on them.
struct Cli {
    std::string dir = TempDir();
    Cli() {
        WriteFile(dir + "/stub.exe", MakeStub());
        WriteFile(dir + "/in.zip", MakeZip(Entries));
    }
    ~Cli() { RunShell("rm -rf " + dir); }
    std::string Paths(const std::string& zip = "in.zip", const std::string& out = "out.exe") const {
        return " --stub " + dir + "/stub.exe --zip " + dir + "/" + zip + " --out " + dir + "/" + out;
    }
    // Runs the builder with `arguments` (paths given in full); stdout and
    // stderr together.
    std::string Run(const std::string& arguments, int* status) const {
        return CaptureShell("cd " + dir + " && " + IMAGEBUILDER_PATH + " " + arguments + " 2>&1", status);
    }
    std::map<std::string, std::string> Print(const std::string& options) const {
        int status;
        const std::string out = Run(Paths() + " --print " + options, &status);
        EXPECT_EQ(status, 0) << out;
        std::map<std::string, std::string> values;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return values;
    }
    // The folder's files other than the inputs: outputs and leftovers.
    std::string Others() const {
        return CaptureShell("cd " + dir + " && ls -A | grep -v -x -e stub.exe -e in.zip -e src -e other.zip -e z.zip | tr '\\n' ' '");
    }
    bool Sh(const std::string& command) const { return RunShell("cd " + dir + " && " + command) == 0; }
};

TEST(CommandLine, PrintsTheImageAndAppliesDamageInOrder) {
    Cli cli;
    auto plain = cli.Print("--intro Hi --flags 0x800");
    const Bytes built = ReadFile(cli.dir + "/out.exe");
    EXPECT_EQ(plain["SettingsFlags"], "2048");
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
        auto values = cli.Print("--intro Hi --flags 0x800 --flip section+3" +
                                std::string(recompute ? " --recompute-crc" : ""));
        const Bytes damaged = ReadFile(cli.dir + "/out.exe");
        EXPECT_EQ(damaged[flipped], uint8_t(built[flipped] ^ 0xFF));
        EXPECT_EQ(ComputePrefixCrc(damaged) == Get32(damaged, StubRecordOffset + 8), recompute);
        EXPECT_EQ(values["StoredPrefixCrc"], std::to_string(Get32(damaged, StubRecordOffset + 8)));
    }

    auto cut = cli.Print("--intro Hi --flags 0x800 --truncate -3");
    EXPECT_EQ(std::stoull(cut["FileSize"]), built.size() - 3);
    EXPECT_EQ(ReadFile(cli.dir + "/out.exe").size(), built.size() - 3);
    cli.Print("--truncate 100");
    EXPECT_EQ(ReadFile(cli.dir + "/out.exe").size(), 100u);

    auto set = cli.Print("--set ArchiveOffset=0x900 --set=SettingsFlags=4");
    EXPECT_EQ(set["ArchiveOffset"], "2304");
    EXPECT_EQ(set["SettingsFlags"], "4");
}

// Standard outputs that take nothing: a full device, none at all, and a
// pipe whose reader has gone before the first line comes (a FIFO opened
// for writing while a reader held it, and then that reader closed), with
// the reason each write fails for.
struct LostOutput {
    const char* what;
    const char* setup;         // shell commands before the builder's
    const char* redirection;   // of its stdout, once stderr is on the capture
    const char* reason;
} const LostOutputs[] = {
    {"a full device", "", ">/dev/full", "No space left on device"},
    {"standard output closed", "", ">&-", "standard output is closed"},
    {"a pipe whose reader has gone",
     "mkdir -p src && rm -f src/gone && mkfifo src/gone && exec 4<>src/gone 5>src/gone 4<&- && ", ">&5",
     "Broken pipe"},
};

// --print's lines that cannot be written are told on stderr, with a status
// of their own: the image is in place all the same, as built without
// --print.  With standard output closed, no file the builder opens takes
// its place.  A reader that has gone is no signal to end by: the caller's
// SIGPIPE is at its default here.
TEST(CommandLine, PrintedLinesThatCannotBeWrittenAreTold) {
    Cli cli;
    int status;
    cli.Run(cli.Paths(), &status);
    ASSERT_EQ(status, 0);
    const Bytes built = ReadFile(cli.dir + "/out.exe");
    for (const LostOutput& c : LostOutputs) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(cli.Sh("rm out.exe"));
        const std::string out = CaptureShell("cd " + cli.dir + " && " + c.setup + IMAGEBUILDER_PATH +
                                                 cli.Paths() + " --print 2>&1 " + c.redirection,
                                             &status);
        EXPECT_EQ(status, 3);
        EXPECT_EQ(out, "imagebuilder: the files are in place, but --print's lines could not be written: " +
                           std::string(c.reason) + "\n");
        EXPECT_TRUE(ReadFile(cli.dir + "/out.exe") == built);
        EXPECT_EQ(cli.Others(), "out.exe ");
    }
}

// Archives the stub cannot unzip, made by real tools where one makes them:
// refused with one line naming the entry and the reason, status 1, and no
// file left behind.
TEST(CommandLine, RefusesArchivesTheStubCannotUnzip) {
    Cli cli;
    ASSERT_TRUE(cli.Sh("mkdir src && seq 1 20000 > src/big.txt && printf 'hello\\n' > src/a.txt"));
    const std::string python = "python3 -c \"import zipfile; z = zipfile.ZipFile('in.zip', 'w'); ";
    // A hand-made archive with one change the stub trips over.
    auto patched = [&](const std::function<void(Bytes&)>& change) {
        Bytes zip = MakeZip({{"one", "1111", false, Deferral::None}, {"two", "2222", false, Deferral::None}});
        change(zip);
        WriteFile(cli.dir + "/in.zip", zip);
        return std::string("true");
    };
    const uint32_t second = 30 + 3 + 4;   // the second local header
    struct Case {
        const char* what;
        const char* tool;              // needed on PATH, or null
        std::function<std::string()> make;   // a shell command run in the folder, which writes in.zip
        std::string message;
    } cases[] = {
        {"zip -Z bzip2", "zip", [] { return "cd src && zip -q -Z bzip2 ../in.zip big.txt"; },
         "entry 'big.txt': compression method 12 (bzip2) is not supported; only stored and deflated entries are"},
        {"7zz LZMA", "7zz", [] { return "cd src && 7zz a -tzip -m0=LZMA ../in.zip big.txt >/dev/null"; },
         "entry 'big.txt': compression method 14 (LZMA) is not supported"},
        {"7zz Deflate64", "7zz", [] { return "cd src && 7zz a -tzip -m0=Deflate64 ../in.zip big.txt >/dev/null"; },
         "entry 'big.txt': compression method 9 (Deflate64) is not supported"},
        {"7zz AES-256", "7zz", [] { return "cd src && 7zz a -tzip -mem=AES256 -psecret ../in.zip big.txt >/dev/null"; },
         "entry 'big.txt': AES or strong encryption is not supported"},
        {"Python force_zip64", "python3",
         [&] { return python + "f = z.open('big.txt', 'w', force_zip64=True); f.write(b'x' * 1000); f.close(); z.close()\""; },
         "entry 'big.txt': Zip64 sizes in its local header"},
        {"name of 201 bytes", "python3", [&] { return python + "z.writestr('n' * 201, 'x'); z.close()\""; },
         "entry '" + std::string(201, 'n') + "': its name has 201 bytes; the self-extractor takes names of at most 200 bytes"},
        {"data in front, offsets not adjusted", "zip", [] { return "cd src && zip -q ../z.zip a.txt && cat ../stub.exe ../z.zip > ../in.zip"; },
         "archive's end record does not follow its central directory"},
        {"no archive at all", nullptr, [] { return "head -c 5000 /dev/urandom > in.zip"; },
         "archive has no end-of-central-directory record"},
        {"bytes between two entries", nullptr,
         [&] {
             return patched([&](Bytes& z) {
                 z.insert(z.begin() + second, {'x', 'y'});
                 Put32(z, z.size() - 22 + 16, Get32(z, z.size() - 22 + 16) + 2);
                 Put32(z, Get32(z, z.size() - 22 + 16) + 46 + 3 + 42, second + 2);
             });
         },
         "entry 'one': 2 unknown bytes follow its data"},
        {"local name differs", nullptr, [&] { return patched([](Bytes& z) { z[30] = 'O'; }); },
         "entry 'one': the name differs between its local header ('One') and the central directory ('one')"},
        // Both were once let through; the stub then stopped with "Bad CRC",
        // or asked for the password of an archive that has none.
        {"local method differs", nullptr, [&] { return patched([](Bytes& z) { Put16(z, 8, 8); }); },
         "entry 'one': the compression method differs between its local header (8) and the central directory (0)"},
        {"local encryption flag differs", nullptr, [&] { return patched([](Bytes& z) { Put16(z, 6, 1); }); },
         "entry 'one': the encryption flag (general purpose bit 0) differs between its local header (set) and "
         "the central directory (clear)"},
        {"end record counts one entry of two", nullptr,
         [&] {
             return patched([](Bytes& z) {
                 Put16(z, z.size() - 22 + 8, 1);
                 Put16(z, z.size() - 22 + 10, 1);
             });
         },
         "the entry count of the end record (1) does not match the number of headers in the central directory (2)"},
        {"strong encryption flag", nullptr, [&] { return patched([](Bytes& z) { Put16(z, 6, 0x41); }); },
         "entry 'one': AES or strong encryption"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.tool && !HaveTool(c.tool)) continue;
        ASSERT_TRUE(cli.Sh("rm -f in.zip z.zip"));
        ASSERT_TRUE(cli.Sh(c.make()));
        int status;
        const std::string out = cli.Run(cli.Paths(), &status);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(out.rfind("imagebuilder: ", 0), 0u) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_EQ(cli.Others(), "") << "left behind";
    }
}

TEST(CommandLine, UsageErrorsExitWithTwo) {
    Cli cli;
    const std::string paths = cli.Paths();
    struct Case {
        std::string arguments;
        const char* message;
    } cases[] = {
        {"", "Usage: imagebuilder"},
        {paths + " --stub stub.exe", "--stub"},
        {paths + " stray", "not expected: stray"},
        {paths + " --bogus", "--bogus"},
        {paths + " --flags", "--flags"},
        {paths + " --flags 0xZZ", "--flags: '0xZZ' is not a number"},
        {paths + " --codepage 77", "code page 77 is not known"},
        {paths + " --intro-buttons maybe", "--intro-buttons"},
        {paths + " --intro-buttons yes-no", "imagebuilder: --intro-buttons needs --intro\n"},
        {paths + " --intro '' --intro-buttons ok", "imagebuilder: --intro-buttons needs --intro\n"},
        {paths + " --span 2", "--span needs --span-dir"},
        {paths + " --set Nothing=1", "unknown record field 'Nothing'"},
        {"--stub stub.exe --zip in.zip", "--out is required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        int status;
        const std::string out = cli.Run(c.arguments, &status);
        EXPECT_EQ(status, 2);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(cli.Others(), "");
    }
    int status;
    EXPECT_NE(cli.Run("--help", &status).find("Test options"), std::string::npos);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(cli.Run("--version", &status), "imagebuilder 1.0\n");
    EXPECT_EQ(status, 0);
    // Their text lost is no success either.
    for (const LostOutput& c : LostOutputs) {
        for (const std::string option : {"--help", "--version"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + option);
            const std::string out = CaptureShell("cd " + cli.dir + " && " + c.setup + IMAGEBUILDER_PATH + " " +
                                                     option + " 2>&1 " + c.redirection,
                                                 &status);
            EXPECT_EQ(status, 2);
            EXPECT_EQ(out, "imagebuilder: " + option + "'s text could not be written: " + c.reason + "\n");
        }
    }
}

// The output is never one of the inputs, by any name, and a finished
// self-extractor is no stub.
TEST(CommandLine, RefusesOutputsItMustNotOrCannotWrite) {
    Cli cli;
    ASSERT_TRUE(cli.Sh("ln in.zip other.zip && mkdir src && ln -s ../stub.exe src/link.exe"));
    const Bytes zip = ReadFile(cli.dir + "/in.zip");
    const Bytes stub = ReadFile(cli.dir + "/stub.exe");
    int status;
    cli.Run(cli.Paths(), &status);
    ASSERT_EQ(status, 0);
    struct Case {
        std::string arguments;
        std::string message;
    } cases[] = {
        {cli.Paths("in.zip", "in.zip"), "is the archive itself"},
        {cli.Paths("in.zip", "other.zip"), "is the archive itself"},
        {cli.Paths("in.zip", "src/link.exe"), "is the stub itself"},
        {"--stub out.exe --zip in.zip --out again.exe", "the stub already carries a payload"},
        {cli.Paths("in.zip", "missing/out.exe"), "cannot create a file in the folder of"},
        {cli.Paths("in.zip", "src"),
         "imagebuilder: cannot write " + cli.dir + "/src: a folder of that name is in the way\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const std::string out = cli.Run(c.arguments, &status);
        EXPECT_EQ(status, 1);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(ReadFile(cli.dir + "/in.zip"), zip);
        EXPECT_EQ(ReadFile(cli.dir + "/stub.exe"), stub);
        EXPECT_EQ(cli.Others(), "out.exe ");
    }
}

// A write that fails half-way (here at the file-size limit) leaves the old
// output as it was and no temporary file; a good build then replaces it.
TEST(CommandLine, AFailedWriteLeavesTheOldOutput) {
    Cli cli;
    int status;
    cli.Run(cli.Paths(), &status);
    ASSERT_EQ(status, 0);
    const Bytes before = ReadFile(cli.dir + "/out.exe");
    std::string noise(200000, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = char(i * 7919 >> 3);
    WriteFile(cli.dir + "/other.zip", MakeZip({{"noise.bin", noise, false, Deferral::None}}));
    // The shell ignores SIGXFSZ, and so the builder: its write then fails
    // with EFBIG instead of killing it.
    const std::string limited = CaptureShell("cd " + cli.dir + " && bash -c \"trap '' XFSZ; ulimit -f 64; exec " +
                                                 IMAGEBUILDER_PATH + cli.Paths("other.zip") + "\" 2>&1",
                                             &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(limited.find("cannot write " + cli.dir + "/out.exe: File too large"), std::string::npos) << limited;
    EXPECT_EQ(ReadFile(cli.dir + "/out.exe"), before);
    EXPECT_EQ(cli.Others(), "out.exe ");

    cli.Run(cli.Paths("other.zip"), &status);
    EXPECT_EQ(status, 0);
    EXPECT_GT(ReadFile(cli.dir + "/out.exe").size(), 200000u);
    EXPECT_EQ(cli.Others(), "out.exe ");

    // A name of 255 bytes, the longest a file may have, still gets its
    // temporary file beside it.
    const std::string longest(251, 'n');
    cli.Run(cli.Paths("in.zip", longest + ".exe"), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(cli.Others(), longest + ".exe out.exe ");
}

// Accepted, with a warning line: what the stub reads but a user may not
// expect.  Data in front of the archive is left out.
TEST(CommandLine, WarnsAndLeavesOutDataInFront) {
    Cli cli;
    ASSERT_TRUE(cli.Sh("mkdir src && printf 'hello\\n' > src/a.txt && seq 1 3000 > src/b.txt"));
    struct Case {
        const char* what;
        const char* tool;
        std::string make;
        const char* warning;
        const char* dropped;
    } cases[] = {
        {"zip -A on data in front", "zip",
         "cd src && zip -q ../z.zip a.txt b.txt && cat ../stub.exe ../z.zip > ../in.zip && zip -qA ../in.zip",
         "left out 2048 bytes in front of the archive's first entry", "2048"},
        {"zip -A on a single byte in front", "zip",
         "cd src && zip -q ../z.zip a.txt b.txt && printf x > ../in.zip && cat ../z.zip >> ../in.zip && "
         "zip -qA ../in.zip",
         "left out 1 byte in front of the archive's first entry", "1"},
        {"empty archive", "python3", "python3 -c \"import zipfile; zipfile.ZipFile('in.zip', 'w').close()\"",
         "the archive holds no entries", "0"},
        {"UTF-8 name", "python3", "python3 -c \"import zipfile; zipfile.ZipFile('in.zip', 'w').writestr('Caf\\u00e9', 'x')\"",
         "1 entry name(s) flagged UTF-8 hold non-ASCII characters ('Caf\xc3\xa9')", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!HaveTool(c.tool)) continue;
        ASSERT_TRUE(cli.Sh("rm -f in.zip z.zip && " + c.make));
        int status;
        const std::string out = cli.Run(cli.Paths() + " --print", &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("imagebuilder: warning: " + std::string(c.warning)), std::string::npos) << out;
        EXPECT_NE(out.find("DroppedInFront=" + std::string(c.dropped) + "\n"), std::string::npos) << out;
        const Bytes image = ReadFile(cli.dir + "/out.exe");
        const uint32_t record = FindSettingsRecord(image);
        const Bytes archive(image.begin() + Get32(image, record + 12), image.end());
        const std::vector<WalkedEntry> walked = WalkLikeStub(archive);
        if (std::string(c.dropped) != "0") {
            ASSERT_EQ(walked.size(), 2u);
            EXPECT_EQ(walked[0].data, "hello\n");
            WriteFile(cli.dir + "/z.zip", archive);
            if (HaveTool("unzip")) EXPECT_TRUE(cli.Sh("unzip -tq z.zip >/dev/null"));
        }
    }
}

TEST(CommandLine, EncryptedArchiveAsksForThePassword) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip not installed";
    Cli cli;
    ASSERT_TRUE(cli.Sh("mkdir src && cd src && printf 'secret\\n' > s.txt && zip -q -P pw ../in.zip s.txt"));
    EXPECT_EQ(cli.Print("")["SettingsFlags"], std::to_string(FlagAskPassword));
    EXPECT_EQ(cli.Print("")["Encrypted"], "1");
    EXPECT_EQ(cli.Print("--raw")["SettingsFlags"], "0");
}

TEST(CommandLine, NamedSettingsSetTheirFlags) {
    Cli cli;
    struct Case {
        const char* options;
        uint32_t flags;
    } cases[] = {
        {"", 0},
        {"--auto", FlagAuto},
        {"--overwrite", FlagOverwrite},
        {"--ask-password", FlagAskPassword},
        {"--title=Setup", FlagKeepTitle | FlagTitleDialog},
        {"--intro Hi --intro-buttons yes-no", FlagIntroYesNo},
        {"--intro Hi --intro-buttons=ok-cancel", FlagIntroYesNo | FlagIntroOkCancel},
        {"--intro Hi --intro-buttons ok", 0},
        {"--flags=0x800 --auto --overwrite", 0x800 | FlagAuto | FlagOverwrite},
    };
    for (const Case& c : cases) EXPECT_EQ(cli.Print(c.options)["SettingsFlags"], std::to_string(c.flags)) << c.options;
}

// Texts arrive as UTF-8 and are stored in the ANSI code page; what the code
// page cannot hold, or what is too long in its bytes, is refused.
TEST(CommandLine, TextsInTheAnsiCodePage) {
    Cli cli;
    struct Case {
        const char* options;
        std::string stored;    // the title string of the text block
        const char* refusal;   // or this message
    } cases[] = {
        {"--title 'Caf\xc3\xa9'", "Caf\xe9", nullptr},
        {"--title '\xe2\x82\xac 5'", "\x80 5", nullptr},   // the euro sign
        {"--codepage 932 --title '\xe3\x82\xab\xe3\x83\x95\xe3\x82\xa7'", "\x83\x4a\x83\x74\x83\x46", nullptr},
        {"--title '\xe2\x98\x83'", "", "the title text holds '\xe2\x98\x83', which code page 1252 cannot hold"},
        {"--codepage 932 --title '\xc3\xa9'", "", "the title text holds '\xc3\xa9', which code page 932 cannot hold"},
        {"--intro '\xff'", "", "the intro text is not valid UTF-8"},
        {"--codepage 932 --title $(printf '\xe3\x82\xab%.0s' $(seq 33))", "",
         "the title text has 66 bytes; at most 64 bytes are allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        int status;
        const std::string out = cli.Run(cli.Paths() + " " + c.options, &status);
        if (c.refusal) {
            EXPECT_EQ(status, 1);
            EXPECT_NE(out.find(c.refusal), std::string::npos) << out;
            continue;
        }
        ASSERT_EQ(status, 0) << out;
        const Bytes image = ReadFile(cli.dir + "/out.exe");
        const uint32_t text = Get32(image, FindSettingsRecord(image) + 16);
        // Three empty strings stand in front of the title.
        const std::string block(image.begin() + text, image.begin() + text + 3 + c.stored.size() + 1);
        EXPECT_EQ(block, std::string(3, '\0') + c.stored + '\0');
    }
}

// The archive is copied, never held: building an image or a spanned set
// from an archive much larger than the memory the builder may use still
// works, and the builder's peak resident memory stays a few megabytes.
TEST(CommandLine, MemoryDoesNotGrowWithTheArchive) {
    Cli cli;
    const uint32_t size = 300u << 20;   // zeros, sparse on disk
    WriteZeroArchive(cli.dir + "/big.zip", size);
    struct Case {
        const char* what;
        std::string options;
        std::vector<std::string> files;   // the stub image first, the archive's end last
    } cases[] = {
        {"image", "", {"out.exe"}},
        {"spanned set over 3 disks", " --span 3 --span-dir set",
         {"set/disk1/out.exe", "set/disk2/out.exe", "set/disk3/out.exe"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int status;
        long peak = 0;
        const std::string limited = CaptureShell("cd " + cli.dir + " && sh -c 'ulimit -v 150000; exec " +
                                                     IMAGEBUILDER_PATH + cli.Paths("big.zip") + c.options +
                                                     " --print' 2>&1",
                                                 &status, &peak);
        ASSERT_EQ(status, 0) << limited;
        EXPECT_LT(peak, 32 << 10) << "KiB at the peak, for an archive of " << (size >> 20) << " MiB";
        uint64_t total = 0;
        for (const std::string& f : c.files) total += FileSource(cli.dir + "/" + f).Size();
        EXPECT_GT(total, uint64_t(size));
        FileSource image(cli.dir + "/" + c.files.front());
        const Bytes start = image.Read(0, 0x1000);
        const uint32_t record = FindSettingsRecord(start);
        EXPECT_EQ(Get32(start, record + 24), size);
        // The end record: where the record says, or at the end of the last disk.
        FileSource last(cli.dir + "/" + c.files.back());
        const uint64_t end = c.files.size() == 1 ? Get32(start, record + 20) : last.Size() - EndRecordSize;
        EXPECT_TRUE(HasBytesAt(last.Read(end, 4), 0, EndRecordSignature, 4));
    }
}

// An archive too large for a self-extractor is refused from its directory,
// at once, before any of its data is read.
TEST(CommandLine, RefusesAnArchiveOfTwoGibibytesAtOnce) {
    Cli cli;
    const uint32_t size = 0x80000000u;   // zeros, sparse on disk
    WriteZeroArchive(cli.dir + "/big.zip", size);
    int status;
    const std::string refused =
        CaptureShell("cd " + cli.dir + " && " + IMAGEBUILDER_PATH + cli.Paths("big.zip") + " 2>&1", &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(refused, "imagebuilder: the archive has " + std::to_string(uint64_t(size) + ZeroArchiveFrame) +
                           " bytes; a self-extractor must stay below 2 GiB, since it reads itself with signed "
                           "32-bit offsets\n");
}

// Every file the builder writes stays within ImageLimit, checked on the
// plan: a file right at the limit is written, one a byte longer refused,
// naming it, before anything is written.  An image and an .EXE set's first
// disk, which is an image too, are multiples of FileAlignment: the largest
// has 0x7FFFFE00 bytes, the next one 0x80000000, a byte over the limit.
TEST(CommandLine, EveryFileItWritesStaysWithinTheLimit) {
    Cli cli;
    const uint64_t front = 0x800 + 5;   // the stub, the text block of five empty strings
    const uint64_t aligned = 0x7FFFFE00, over = uint64_t(ImageLimit) + 1;
    struct Case {
        const char* what;
        std::string options;
        std::string file;   // in the folder
        uint64_t archive;   // bytes
        uint64_t size;      // of the file
    } cases[] = {
        {"image", "", "out.exe", aligned - front, aligned},
        {"image", "", "out.exe", aligned - front + 1, over},
        // The spanning signature in front of the archive.
        {".ZIP disk", " --span 1 --span-dir set --span-naming zip", "set/disk1/out.ZIP", ImageLimit - 4, ImageLimit},
        {".ZIP disk", " --span 1 --span-dir set --span-naming zip", "set/disk1/out.ZIP", ImageLimit - 3, over},
        {".EXE disk", " --span 1 --span-dir set", "set/disk1/out.exe", aligned - front - 4, aligned},
        {".EXE disk", " --span 1 --span-dir set", "set/disk1/out.exe", aligned - front - 3, over},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " of " + std::to_string(c.size) + " bytes");
        ASSERT_TRUE(cli.Sh("rm -rf in.zip out.exe set"));
        WriteZeroArchive(cli.dir + "/in.zip", uint32_t(c.archive - ZeroArchiveFrame));
        int status;
        const std::string out = cli.Run(cli.Paths() + c.options, &status);
        if (c.size <= ImageLimit) {
            EXPECT_EQ(status, 0) << out;
            EXPECT_EQ(FileSource(cli.dir + "/" + c.file).Size(), c.size);
        } else {
            EXPECT_EQ(status, 1);
            const std::string path = c.options.empty() ? cli.dir + "/" + c.file : c.file;
            EXPECT_EQ(out, "imagebuilder: " + path + " would have " + std::to_string(c.size) +
                               " bytes; it must stay below 2 GiB, since the self-extractor reads it with signed "
                               "32-bit offsets\n");
            EXPECT_EQ(cli.Others(), "") << "written";
        }
    }
}

}  // namespace
}  // namespace imagebuilder::test
