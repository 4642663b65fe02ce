// Start-up's portable pieces: CRC-32, the memory helpers, the command line,
// the text block and the prefix check.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "fakes.h"
#include "inflate/inflate.h"
#include "startup/startup.h"

namespace {

uint32_t Crc(const std::string& text) {
    // RunningCrc32 is shared global state; it is preset to all ones here and complemented on
    // return. "" therefore gives ~0xFFFFFFFF = 0. BuildCrc32Table must run before the first call.
    RunningCrc32 = 0xFFFFFFFFu;
    UpdateCrc32(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return ~RunningCrc32;
}

TEST(Crc32, KnownValuesAndSplitFeeding) {
    BuildCrc32Table();
    EXPECT_EQ(Crc(""), 0u);
    // 0xCBF43926 is the standard CRC-32 check value for "123456789".
    EXPECT_EQ(Crc("123456789"), 0xCBF43926u);
    EXPECT_EQ(Crc("The quick brown fox jumps over the lazy dog"), 0x414FA339u);

    std::vector<uint8_t> data(100000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    RunningCrc32 = 0xFFFFFFFFu;
    size_t at = 0;
    // The pieces, including an empty one, total 64099 bytes, and the last call feeds the remaining
    // 35901. Matching zlib's one-pass crc32 shows that splitting the input does not change the
    // result.
    for (size_t piece : {0, 1, 2047, 2048, 3, 60000}) {
        UpdateCrc32(data.data() + at, piece);
        at += piece;
    }
    UpdateCrc32(data.data() + at, data.size() - at);
    EXPECT_EQ(~RunningCrc32, crc32(0, data.data(), data.size()));
}

TEST(MemoryHelpers, CountsOfZeroAndFirstDifference) {
    char a[8] = "abcdefg", b[8] = "abcXefg";
    // A count of 0 compares nothing. The strings first differ at index 3, so 3 bytes match and 4
    // do not.
    EXPECT_EQ(BlocksDiffer(a, b, 0), 0);
    EXPECT_EQ(BlocksDiffer(a, b, 3), 0);
    EXPECT_EQ(BlocksDiffer(a, b, 4), 1);
    // A zero count returns the destination and leaves it untouched.
    EXPECT_EQ(BlockCopy(a, b, 0), a);
    EXPECT_STREQ(a, "abcdefg");
    EXPECT_EQ(BlockFill(a, 0x141, 0), a);
    // 0x141 has the low byte 0x41, 'A'. Seven bytes are filled, so a[7] stays the NUL.
    BlockFill(a, 0x141, 7);   // only the low byte counts
    EXPECT_STREQ(a, "AAAAAAA");
}

TEST(CommandLine, ProgramNameIsCutOff) {
    struct Case {
        const char* line;
        const char* arguments;
    } cases[] = {
        {"setup.exe -auto", "-auto"},
        {"setup.exe  -auto", " -auto"},            // only the first blank goes
        {"\"C:\\a b\\setup.exe\" -auto", " -auto"},  // the blank after the quote stays
        {"\"C:\\a b\\setup.exe\"", ""},
        {"setup.exe", ""},
        {"\"unterminated", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        // SplitCommandLine gets a writable copy and returns a pointer into it, past the program
        // name.
        EXPECT_STREQ(SplitCommandLine(line.data()), c.arguments) << c.line;
    }
}

TEST(CommandLine, InfoIsFoundAnywhereCaseSensitive) {
    // The match is a plain, case-sensitive substring search, so "-info" inside a path also counts.
    EXPECT_TRUE(HasInfoSwitch("-info"));
    EXPECT_TRUE(HasInfoSwitch("x-infox"));
    EXPECT_TRUE(HasInfoSwitch("-auto C:\\a-info\\b"));
    EXPECT_FALSE(HasInfoSwitch("-INFO"));
    EXPECT_FALSE(HasInfoSwitch("/info"));
    EXPECT_FALSE(HasInfoSwitch("-inf"));
    EXPECT_FALSE(HasInfoSwitch(""));
}

TEST(AutoSwitch, Table) {
    // Loads the real table, so the keywords come from the "AUTO" and "NOAUTO" entries.
    fakes::LoadRealMessageTable();
    struct Case {
        const char* arguments;
        int autoBefore;
        const char* folderBefore;
        int autoAfter;
        const char* folderAfter;
        const char* argumentsAfter;
    } cases[] = {
        {"-auto", 0, "", 1, "", "-AUTO"},
        {"/AuTo", 0, "", 1, "", "/AUTO"},
        {"-noauto", 1, "", 0, "", "-NOAUTO"},
        {"-NOAUTOMATIC", 1, "", 0, "", "-NOAUTOMATIC"},
        {"-auto C:\\Out Dir -x ", 0, "", 1, "C:\\Out Dir -x ", "-AUTO C:\\Out Dir -x "},
        {"-auto   \"C:\\Out Dir\" rest", 0, "", 1, "C:\\Out Dir", nullptr},
        {"-auto \"C:\\unterminated", 0, "", 1, "C:\\unterminated", nullptr},
        {"-auto \"\"", 0, "keep", 1, "", nullptr},
        {"-auto    ", 0, "keep", 1, "keep", nullptr},
        // Directly after AUTO the folder is the rest, its first word case-changed:
        // the digit 1 (0x31) becomes 0x11.
        {"-autox1 y", 0, "", 1, "X\x11 y", nullptr},
        {"abc-auto", 0, "", 1, "", "abc-AUTO"},
        {"-aut", 0, "keep", 0, "keep", "-aut"},        // fewer than four characters
        {"-other -auto", 0, "keep", 0, "keep", nullptr}, // only the first option counts
        {"no options", 1, "keep", 1, "keep", "no options"},
        {"-info", 0, "", 0, "", "-INFO"},  // no keyword, only its case changes
    };
    for (const Case& c : cases) {
        std::string arguments = c.arguments;
        // AutoMode and UnzipFolder are globals that the parse changes only on a match, so each
        // case sets them first.
        AutoMode = c.autoBefore;
        std::strcpy(UnzipFolder, c.folderBefore);
        // The first '-' or '/' anywhere starts the option. Its word is upper-cased in place,
        // NOAUTO is tried before AUTO, and a folder after the keyword runs to the closing quote or
        // to the end of the string.
        ParseAutoSwitch(arguments.data());
        EXPECT_EQ(AutoMode, c.autoAfter) << c.arguments;
        EXPECT_STREQ(UnzipFolder, c.folderAfter) << c.arguments;
        if (c.argumentsAfter) EXPECT_EQ(arguments, c.argumentsAfter) << c.arguments;
    }
}

TEST(AutoSwitch, BytesLoseBit0x20AndOverlongFolderIsNotTaken) {
    fakes::LoadRealMessageTable();
    std::string arguments = "-a\xE9:\"? rest";
    ParseAutoSwitch(arguments.data());
    // Each byte of the word loses bit 0x20: 'a' becomes 'A', 0xE9 becomes 0xC9, ':' (0x3A) becomes
    // 0x1A, '"' (0x22) becomes 0x02 and '?' (0x3F) becomes 0x1F. The blank ends the word, so "
    // rest" is left as it was.
    EXPECT_EQ(arguments, std::string("-A\xC9\x1A\x02\x1F rest"));

    std::string longFolder(261, 'f');
    arguments = "-auto " + longFolder;
    std::strcpy(UnzipFolder, "keep");
    ParseAutoSwitch(arguments.data());
    // 261 characters is one too many, so the folder keeps its old value; 260 is taken below.
    EXPECT_STREQ(UnzipFolder, "keep");
    arguments = "-auto " + longFolder.substr(1);
    ParseAutoSwitch(arguments.data());
    EXPECT_EQ(std::string(UnzipFolder), longFolder.substr(1));
}

TEST(TextBlock, SplitsFiveStringsAndRefusesBrokenBlocks) {
    const char* strings[5];
    std::string block("C:\\out\0unused\0hello\0Title\0build 7\0", 35);
    // Five NUL-terminated strings, 35 bytes in all. strings[1] is split off but not checked.
    ASSERT_EQ(SplitSettingsTextBlock(block.data(), block.size(), strings), 1);
    EXPECT_STREQ(strings[0], "C:\\out");
    EXPECT_STREQ(strings[2], "hello");
    EXPECT_STREQ(strings[3], "Title");
    EXPECT_STREQ(strings[4], "build 7");

    std::string empty(5, '\0');
    // Five NULs give five empty strings.
    ASSERT_EQ(SplitSettingsTextBlock(empty.data(), empty.size(), strings), 1);
    EXPECT_STREQ(strings[4], "");

    struct Refused {
        std::string block;
        const char* why;
    } refused[] = {
        {std::string(4, '\0'), "four strings"},
        {std::string("a\0b\0c\0d\0eeee", 12), "fifth string runs to the end"},
        {std::string(261, 'f') + std::string(5, '\0'), "folder of 261 characters"},
        {std::string(1, '\0') + std::string(1, '\0') + std::string(514, 'i') + std::string(3, '\0'),
         "introduction of 514 characters"},
        {std::string(3, '\0') + std::string(65, 't') + std::string(2, '\0'), "title of 65"},
        {std::string(4, '\0') + std::string(512, 'b') + std::string(1, '\0'), "info of 512"},
        {std::string(1257, '\0'), "block over 1256 bytes"},
        {std::string(), "empty block"},
    };
    // The limits shown are folder 260, introduction (index 2) 513, title 64, info 511 and block
    // 1256. A missing fifth terminator or an empty block is refused as well.
    for (const Refused& r : refused)
        EXPECT_EQ(SplitSettingsTextBlock(r.block.data(), r.block.size(), strings), 0) << r.why;

    // 260+1+1+513+1+64+1 = 841 bytes, then 413 b's and a NUL bring it to 1255, and resize pads one
    // more NUL. A block of exactly 1256 bytes, with a byte after the fifth string, is accepted.
    std::string limits = std::string(260, 'f') + '\0' + '\0' + std::string(513, 'i') + '\0' +
                         std::string(64, 't') + '\0' + std::string(1256 - 843, 'b') + '\0';
    limits.resize(1256, '\0');
    EXPECT_EQ(SplitSettingsTextBlock(limits.data(), limits.size(), strings), 1);
}

// A prefix of a fake image: DOS header with e_lfanew, NT headers, the record.
std::vector<uint8_t> FakePrefix(uint32_t lfanew, size_t size, size_t recordAt) {
    std::vector<uint8_t> prefix(size, 0x5A);
    // Offset 60 is the DOS header's e_lfanew field.
    std::memcpy(prefix.data() + 60, &lfanew, 4);
    const uint8_t marker[8] = {'X', 'K', 'T', 1, 's', 'f', 'x', 2};
    std::memcpy(prefix.data() + recordAt, marker, 8);
    // The stored CRC, not counted; cut where the prefix ends.
    for (size_t i = recordAt + 8; i < recordAt + 12 && i < size; ++i) prefix[i] = 0x77;
    return prefix;
}

TEST(PrefixCrc, CountsFromStartOrSectionTable) {
    BuildCrc32Table();
    const uint8_t marker[8] = {'X', 'K', 'T', 1, 's', 'f', 'x', 2};
    std::vector<uint8_t> prefix = FakePrefix(0x80, 1024, 600);
    std::vector<uint8_t> expected = prefix;
    // The expected sum treats the stored CRC bytes at 608..611 as zero.
    std::memset(expected.data() + 608, 0, 4);

    uint32_t crc = 0;
    std::vector<uint8_t> copy = prefix;
    ASSERT_EQ(ComputePrefixCrc(copy.data(), copy.size(), marker, 0, &crc), 1);
    EXPECT_EQ(crc, crc32(0, expected.data(), expected.size()));

    copy = prefix;
    ASSERT_EQ(ComputePrefixCrc(copy.data(), copy.size(), marker, 1, &crc), 1);
    // Counting from the section table starts at e_lfanew plus 248, the size of 32-bit NT headers:
    // 0x80 + 248 = 376 up to byte 1024.
    EXPECT_EQ(crc, crc32(0, expected.data() + 0x80 + 248, expected.size() - 0x80 - 248));

    // An earlier copy of the marker is the record.
    copy = prefix;
    std::memcpy(copy.data() + 400, marker, 8);
    expected = copy;
    // Only the first marker's CRC field, at 408..411, is zeroed. The later one at 608..611 is
    // counted with its 0x77 bytes.
    std::memset(expected.data() + 408, 0, 4);
    ASSERT_EQ(ComputePrefixCrc(copy.data(), copy.size(), marker, 0, &crc), 1);
    EXPECT_EQ(crc, crc32(0, expected.data(), expected.size()));
}

TEST(PrefixCrc, RefusesWhatLiesOutsideThePrefix) {
    const uint8_t marker[8] = {'X', 'K', 'T', 1, 's', 'f', 'x', 2};
    uint32_t crc;
    struct Case {
        std::vector<uint8_t> prefix;
        int fromSectionTable;
        const char* why;
    } cases[] = {
        {std::vector<uint8_t>(1024, 0), 0, "no marker"},
        {std::vector<uint8_t>(7, 'X'), 0, "shorter than the marker"},
        {FakePrefix(0x80, 612, 602), 0, "stored CRC field cut by the prefix end"},
        {FakePrefix(0x320, 1024, 600), 1, "section table beyond the prefix"},
        {FakePrefix(0xFFFFFFF0u, 1024, 600), 1, "e_lfanew wraps around"},
    };
    for (Case& c : cases)
        EXPECT_EQ(ComputePrefixCrc(c.prefix.data(), c.prefix.size(), marker, c.fromSectionTable, &crc), 0)
            << c.why;
    std::vector<uint8_t> tiny(40, 0);
    std::memcpy(tiny.data() + 20, marker, 8);
    // Counting from the section table needs the whole 64-byte DOS header; counting from the start
    // needs only the marker and its CRC field.
    EXPECT_EQ(ComputePrefixCrc(tiny.data(), tiny.size(), marker, 1, &crc), 0) << "under 64 bytes";
    EXPECT_EQ(ComputePrefixCrc(tiny.data(), tiny.size(), marker, 0, &crc), 1);
}

}  // namespace

namespace {

std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& data) {
    z_stream z{};
    // Level 9 with -15 window bits writes raw deflate, the same form that InflateRaw reads.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    // deflateBound sizes the output so a single Z_FINISH call can complete. The return codes are
    // not checked.
    std::vector<uint8_t> out(deflateBound(&z, data.size()));
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = data.size();
    z.next_out = out.data();
    z.avail_out = out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(MessageTable, GuardBytesCatchAnOverlongTable) {
    std::vector<uint8_t> window(DecoderWindowSize);
    // The decoder works through the global DecoderWindow pointer, so it is pointed at a window of
    // the required size first.
    DecoderWindow = window.data();
    struct Case {
        size_t inflatedSize;
        int accepted;
    } cases[] = {{MessageTableRoom, 1}, {MessageTableRoom + 1, 0}, {100000, 0}};
    for (const Case& c : cases) {
        std::vector<uint8_t> stream = RawDeflate(std::vector<uint8_t>(c.inflatedSize, 'a'));
        // The block is followed by a canary that the decoder must never reach.
        std::vector<uint8_t> block(MessageTableBlockSize + 64, 0x11);
        EXPECT_EQ(InflateMessageTable(stream.data(), stream.size(), block.data()), c.accepted)
            << c.inflatedSize;
        // ASSERT stops at the first overwritten canary byte and reports its index.
        for (size_t i = MessageTableBlockSize; i < block.size(); ++i)
            ASSERT_EQ(block[i], 0x11) << "wrote past the block at " << i;
    }
}

TEST(MessageTable, EveryEntryResolvesToItsOffset) {
    fakes::LoadRealMessageTable();
    for (int i = 0; i < MessageEntryCount; ++i)
        EXPECT_EQ(MessageTableEntry(i), reinterpret_cast<const char*>(MessageTableBase) + MessageOffsets[i]);
    EXPECT_STREQ(MessageTableEntry(MsgNoAutoKeyword), "NOAUTO");
    EXPECT_STREQ(MessageTableEntry(MsgAutoKeyword), "AUTO");
    EXPECT_STREQ(MessageTableEntry(MsgSetupTitle), "Setup");
}

}  // namespace
