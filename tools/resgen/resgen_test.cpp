// The generator's own rules: code page 437, the source formats, the template
// layout, the table's limits and the forbidden byte sequences.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>

#include "resgen.h"

namespace resgen {
namespace {

// Builds a message source with one line per index from 0 to count-1, each carrying the same quoted
// text; for example, count 2 gives "0 \"x\"\n1 \"x\"\n", which is 12 bytes.
std::string MessagesSource(int count, const std::string& text = "\"x\"") {
    std::string source;
    for (int i = 0; i < count; ++i) source += std::to_string(i) + " " + text + "\n";
    return source;
}

// Runs the action and answers the text of any ResourceError it throws, or "(no error)" when it
// returns normally. Other exception types pass out to the test. Callers match with find, so an
// expected text need only be part of the message.
std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ResourceError& error) {
        return error.what();
    }
    return "(no error)";
}

// ASCII passes through unchanged, and each accented or graphic character becomes its single code
// page 437 byte.
TEST(Cp437, ConvertsWhatTheCodePageHolds) {
    const struct {
        const char* utf8;
        const char* oem;
    } cases[] = {
        {"plain %s\n", "plain %s\n"},
        {"\xC3\xA9t\xC3\xA9", "\x82t\x82"},  // é
        {"\xC3\xBC", "\x81"},                 // ü
        {"\xC3\x9F", "\xE1"},                 // ß
        {"\xC2\xBD", "\xAB"},                 // ½
        {"\xE2\x96\x88", "\xDB"},             // full block
        {"\xC2\xA0", "\xFF"},                 // no-break space
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToCp437(c.utf8), c.oem) << c.utf8;
}

// Characters outside the code page are named by their code point, so both three- and five-digit
// hex forms are checked. The last four cases cover cut-short, overlong, surrogate and stray
// continuation sequences.
TEST(Cp437, RefusesWhatItCannotHoldAndBadUtf8) {
    const struct {
        const char* utf8;
        const char* error;
    } cases[] = {
        {"\xE2\x82\xAC", "U+20AC has no form in code page 437"},  // euro sign
        {"\xC2\xA9", "U+00A9 has no form"},                        // copyright sign
        {"\xF0\x9F\x98\x80", "U+1F600 has no form"},
        {"\xC3", "malformed UTF-8"},           // cut short
        {"\xC0\xAF", "malformed UTF-8"},       // overlong
        {"\xED\xA0\x80", "malformed UTF-8"},   // surrogate
        {"\x80", "malformed UTF-8"},
    };
    for (const auto& c : cases)
        EXPECT_NE(ErrorOf([&] { Utf8ToCp437(c.utf8); }).find(c.error), std::string::npos) << c.error;
}

TEST(MessageSource, JoinsPiecesAndDecodesEscapes) {
    // The tail drops the first 12 bytes of a generated 52-entry source, which are entries 0 and 1,
    // leaving indices 2 to 51 after the hand-written ones. The indented quoted line joins message
    // 0 with no separator, while the comment and blank lines are skipped.
    std::string source =
        "# comment\n"
        "0 \"first \\\"line\\\"\\n\"\n"
        "  \"second\\tpart \\\\ end\"\n"
        "\n"
        "1 \"\"\n" +
        MessagesSource(52).substr(MessagesSource(2).size());
    std::vector<std::string> texts = ParseMessages(source, "m.txt");
    ASSERT_EQ(texts.size(), 52u);
    EXPECT_EQ(texts[0], "first \"line\"\nsecond\tpart \\ end");
    EXPECT_EQ(texts[1], "");
    EXPECT_EQ(texts[51], "x");
}

// Errors tied to a line carry "file:line:" in front. The count check reports how many messages
// were found in total.
TEST(MessageSource, RefusesBrokenSources) {
    const struct {
        std::string source;
        const char* error;
    } cases[] = {
        {MessagesSource(51), "expected 52 messages, found 51"},
        {"0 \"a\"\n2 \"b\"\n", "m.txt:2: expected message 1, found 2"},
        {MessagesSource(52) + "52 \"x\"\n", "message index 52 is out of range"},
        {"0 \"open\n", "m.txt:1: unterminated string"},
        {"0 \"a\\x41\"\n", "unknown escape \\x"},
        {"0 word\n", "expected a quoted text, found word"},
        {"0\n", "message 0 has no text"},
        {"  \"x\"\n", "indented line continues nothing"},
    };
    for (const auto& c : cases)
        EXPECT_NE(ErrorOf([&] { ParseMessages(c.source, "m.txt"); }).find(c.error), std::string::npos)
            << c.error << " / got: " << ErrorOf([&] { ParseMessages(c.source, "m.txt"); });
}

TEST(DialogTemplate, FollowsTheStandardLayout) {
    // A title of two characters leaves the header at 34 bytes, so the first
    // item starts after two bytes of padding.
    DialogDescription dialog = ParseDialog(
        "style WS_POPUP | DS_SETFONT\n"
        "exstyle 0\n"
        "rect 1 2 3 4\n"
        "title \"AB\"\n"
        "font 8 \"F\"\n"
        "control 7 button \"B\" 5 6 7 8 WS_CHILD\n"
        "control 9 \"cls\" \"\" -1 0 1 1 0x10\n",
        "d.txt");
    // Header: 4+4+2 bytes of style, exstyle and count, 8 of rectangle, then 4 of menu and class,
    // giving 22. The title "AB" with its NUL adds 6 (28), and the point size with "F" and its NUL
    // adds 6 (34), so 2 padding bytes reach 36. Item 7 takes 16 + 2 id + 4 atom + 4 text + 2 data
    // = 28 bytes and ends at 64, so item 9 needs no padding. The x of -1 appears as 0xFF 0xFF.
    const Bytes expected = {
        0x40, 0x00, 0x00, 0x80, 0, 0, 0, 0, 2, 0,             // style, exstyle, 2 items
        1, 0, 2, 0, 3, 0, 4, 0,                               // rectangle
        0, 0, 0, 0,                                           // no menu, dialog class
        'A', 0, 'B', 0, 0, 0,                                 // title
        8, 0, 'F', 0, 0, 0,                                   // font
        0, 0,                                                 // DWORD alignment
        0, 0, 0, 0x40, 0, 0, 0, 0, 5, 0, 6, 0, 7, 0, 8, 0,    // item 7
        7, 0, 0xFF, 0xFF, 0x80, 0, 'B', 0, 0, 0, 0, 0,        // id, button atom, text, no data
        0x10, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 1, 0, 1, 0,  // item 9 (already aligned)
        9, 0, 'c', 0, 'l', 0, 's', 0, 0, 0, 0, 0, 0, 0,       // id, class name, empty text, no data
    };
    EXPECT_EQ(BuildDialogTemplate(dialog), expected);
}

TEST(DialogTemplate, RefusesBrokenSources) {
    const std::string header = "style WS_POPUP\nexstyle 0\nrect 0 0 10 10\ntitle \"\"\n";
    const struct {
        std::string source;
        const char* error;
    } cases[] = {
        {header + "control 1 button \"\" 0 0 1 1 WS_CHILD | WS_BOGUS\n", "unknown style name WS_BOGUS"},
        {header + "control 1 button \"\" 0 0 1 1 WS_CHILD WS_VISIBLE\n", "expected \"|\" in style"},
        {header + "control 1 listbox \"\" 0 0 1 1 WS_CHILD\n", "unknown control class listbox"},
        {header + "control 70000 button \"\" 0 0 1 1 WS_CHILD\n", "control id 70000 is out of range"},
        {header + "font 8 \"F\"\ncontrol 1 button \"\" 0 0 1 1 0\n", "font line goes with DS_SETFONT"},
        {header, "dialog needs 1 to 65535 controls"},
        {"style WS_POPUP\nrect 0 0 1 1\ntitle \"\"\ncontrol 1 edit \"\" 0 0 1 1 0\n",
         "needs style, exstyle, rect and title"},
        {header + "control 1 button \"\xE2\x82\" 0 0 1 1 0\n", "d.txt:5: malformed UTF-8"},
    };
    for (const auto& c : cases)
        EXPECT_NE(ErrorOf([&] { ParseDialog(c.source, "d.txt"); }).find(c.error), std::string::npos)
            << c.error << " / got: " << ErrorOf([&] { ParseDialog(c.source, "d.txt"); });
}

TEST(MessageTableLayout, EnforcesTheStubsLimits) {
    // texts(n) gives 52 texts whose bytes, NULs included, total exactly n: text 0 is n-52 letters
    // plus its NUL, and the other 51 are one NUL each.
    auto texts = [](size_t total) {
        std::vector<std::string> t(TextCount);
        t[0] = std::string(total - TextCount, 'a');  // the other 51 texts are just their NULs
        return t;
    };
    const Bytes smallTemplate(100, 1);
    const Bytes largestTemplate(DialogTemplateBlockSize - TemplateTrailerSize, 1);

    // Template starting exactly at 4595 with 1024 bytes fills the table to 5619,
    // past the room; the largest table is 5617 bytes.
    MessageTable fits = BuildMessageTable(texts(4595), Bytes(1022 - TemplateTrailerSize, 1));
    // Texts of 4595 bytes, then a 1014-byte template and the 8-byte trailer, give 4595 + 1022 =
    // 5617, exactly the room.
    EXPECT_EQ(fits.data.size(), MessageTableRoom);
    EXPECT_EQ(fits.offsets[TextCount], 4595u);
    // Text 1 starts after text 0's 4543 letters and its NUL, at 4544.
    EXPECT_EQ(fits.offsets[1], 4595u - 51);

    // The cases are, in order: a template start one byte too late; a template of 1017 + 8 = 1025
    // bytes; and a 1024-byte template at 4595, which reaches 5619.
    const struct {
        size_t textBytes;
        Bytes mainTemplate;
        const char* error;
    } cases[] = {
        {4596, smallTemplate, "starts at 4596"},
        {100, Bytes(DialogTemplateBlockSize - TemplateTrailerSize + 1, 1), "1025 bytes; at most 1024"},
        {4595, largestTemplate, "message table is 5619 bytes; at most 5617"},
    };
    for (const auto& c : cases)
        EXPECT_NE(ErrorOf([&] { BuildMessageTable(texts(c.textBytes), c.mainTemplate); }).find(c.error),
                  std::string::npos)
            << c.error;
}

// A sequence split by another byte, or spelled as text like "PKZIP", does not count. A lone
// leading byte or a trailing fragment at either edge does, since a neighbouring block could
// complete it.
TEST(ForbiddenSequences, FoundInsideAndAtEitherEdge) {
    const struct {
        std::string bytes;
        bool forbidden;
    } cases[] = {
        {std::string("abPK\x03\x04z", 7), true},
        {std::string("abPK\x05\x06z", 7), true},
        {"xxPK00yy", true},
        {std::string("aXKT\x01sfx\x02", 9), true},
        {"abcP", true},                               // could start a signature
        {std::string("abPK\x07", 5), true},
        {std::string("\x04xyz", 4), true},            // could end "PK" 3 4
        {std::string("fx\x02rest", 7), true},         // could end the marker
        {"PKZIP archive", false},
        {std::string("P\x00K\x03\x04", 5), false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HoldsForbiddenSequence(Bytes(c.bytes.begin(), c.bytes.end())), c.forbidden)
            << testing::PrintToString(c.bytes);
}

TEST(Compression, StreamInflatesBackAndAvoidsSignatures) {
    // Input full of signatures; the stream must hold none and inflate to it.
    std::string text;
    // Every repeat packs two ZIP signatures and the marker, followed by a varying byte, so the raw
    // input is full of forbidden sequences.
    for (int i = 0; i < 200; ++i) text += std::string("PK\x03\x04PK\x01\x02XKT\x01sfx\x02", 16) + char(i);
    Bytes data(text.begin(), text.end());
    Bytes stream = CompressResource(data, "test data");
    EXPECT_FALSE(HoldsForbiddenSequence(stream));

    z_stream z{};
    // Negative window bits select raw deflate, matching the stream's lack of a zlib wrapper.
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    // One spare byte lets a stream that inflates to more than data show as a size mismatch after
    // the resize.
    Bytes out(data.size() + 1);
    z.next_in = stream.data();
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // Z_FINISH with Z_STREAM_END means the whole stream inflated in one call and ended properly.
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    EXPECT_EQ(out, data);
}

}  // namespace
}  // namespace resgen
