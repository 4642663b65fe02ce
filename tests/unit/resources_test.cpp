// The generated message table and password dialog template: offsets, exact
// texts, the two dialog templates read back field by field, and the limits of
// the stub's buffers.  The streams are inflated with zlib here.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "startup/startup.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Window bits of -15 select a raw deflate stream with no zlib header or trailer. Output is capped
// at 64 KiB, so a stream that inflates to more cannot reach Z_STREAM_END under Z_FINISH and fails
// the second expectation. EXPECT rather than ASSERT lets the function still return whatever was
// inflated, trimmed to total_out.
Bytes InflateRaw(const uint8_t* stream, uint32_t length) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    Bytes out(64 * 1024);
    z.next_in = const_cast<uint8_t*>(stream);
    z.avail_in = length;
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    // Bytes still unread after Z_STREAM_END mean the stored length runs past the stream's real
    // end.
    EXPECT_EQ(z.avail_in, 0u) << "bytes left over after the stream's end";
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

const Bytes& Table() {
    // The function-local static inflates the stream once per run, and every test that reads the
    // table shares the result.
    static const Bytes table = InflateRaw(MessageStream, MessageStreamLength);
    return table;
}

const Bytes& PasswordTemplate() {
    static const Bytes block = InflateRaw(PasswordDialogTemplate, PasswordDialogTemplateLength);
    return block;
}

std::string Text(int index) {
    const Bytes& table = Table();
    // Reads the NUL-terminated text starting at the entry's offset. The index is not
    // range-checked, and the read relies on the entry ending inside the inflated table.
    return std::string(reinterpret_cast<const char*>(table.data() + MessageOffsets[index]));
}

// ---------------------------------------------------------------------------
// A reader for in-memory dialog templates that follows the DLGTEMPLATE and
// DLGITEMTEMPLATE layout on its own.

struct Item {
    uint32_t style, extendedStyle;
    int16_t x, y, cx, cy;
    uint16_t id;
    // Item{} zeroes this, and only the 0xFFFF branch of ReadTemplate assigns it, so a named class
    // leaves it at 0.
    uint16_t classAtom;     // 0 when the class is a name
    std::u16string className;
    std::u16string text;
    // The reader does not skip any creation bytes after this word, so the items that follow are
    // read correctly only while it is 0, as ExpectItems requires.
    uint16_t creationData;  // size word
};

struct Template {
    uint32_t style, extendedStyle;
    uint16_t count;
    int16_t x, y, cx, cy;
    uint16_t menu, windowClass;
    std::u16string title;
    uint16_t pointSize;
    std::u16string face;
    std::vector<Item> items;
    // This is the reader's position after the last item's size word, counted from the template's
    // start and not padded. The trailer begins exactly there; for the main template that is byte
    // 642.
    size_t size;  // bytes up to the end of the last item
};

// Reads little-endian words from a block of known size. It throws std::out_of_range rather than
// read past the end, and gtest reports the uncaught exception as a test failure.
class Reader {
public:
    Reader(const uint8_t* base, size_t size) : base_(base), size_(size) {}
    uint16_t Word() {
        if (at_ + 2 > size_) throw std::out_of_range("template runs past its block");
        // The low byte comes first: the bytes C4 00 give 0x00C4.
        uint16_t value = static_cast<uint16_t>(base_[at_] | base_[at_ + 1] << 8);
        at_ += 2;
        return value;
    }
    uint32_t Dword() {
        // The low word is read in its own statement because the two operands of | are unsequenced.
        // Folding both Word calls into one expression would leave the order of the reads
        // unspecified.
        uint32_t low = Word();
        return low | static_cast<uint32_t>(Word()) << 16;
    }
    std::u16string String() {
        std::u16string text;
        // Reads UTF-16 units up to a zero unit, so an empty string takes a single zero word.
        for (uint16_t c = Word(); c != 0; c = Word()) text += static_cast<char16_t>(c);
        return text;
    }
    // Rounds up to a multiple of four counted from base, not from the address, e.g. 38 becomes 40
    // and 40 stays 40.
    void AlignDword() { at_ = (at_ + 3) & ~size_t(3); }
    size_t Position() const { return at_; }

private:
    const uint8_t* base_;
    size_t size_;
    size_t at_ = 0;
};

// Reads the header fields in layout order, then the title, then the font only when the style asks
// for one, then count items, each starting on a four-byte boundary. The menu and class are read as
// one word each, which matches the templates here, where both are expected to be 0.
Template ReadTemplate(const uint8_t* base, size_t size) {
    Reader r(base, size);
    Template t{};
    t.style = r.Dword();
    t.extendedStyle = r.Dword();
    t.count = r.Word();
    t.x = r.Word(), t.y = r.Word(), t.cx = r.Word(), t.cy = r.Word();
    t.menu = r.Word();
    t.windowClass = r.Word();
    t.title = r.String();
    if (t.style & 0x40) {  // DS_SETFONT
        // Without the flag, pointSize and face keep the zero and empty values from Template{}.
        t.pointSize = r.Word();
        t.face = r.String();
    }
    for (int i = 0; i < t.count; ++i) {
        r.AlignDword();
        Item item{};
        item.style = r.Dword();
        item.extendedStyle = r.Dword();
        item.x = r.Word(), item.y = r.Word(), item.cx = r.Word(), item.cy = r.Word();
        item.id = r.Word();
        // 0xFFFF means an ordinal class follows, such as 0x0080 for a button. Any other word is
        // the first character of a class name and has already been consumed, so it is put back in
        // front. For "meter", first is 'm' and String() reads "eter". A first word of 0 means an
        // empty name.
        uint16_t first = r.Word();
        if (first == 0xFFFF) {
            item.classAtom = r.Word();
        } else {
            item.className = first ? std::u16string(1, first) + r.String() : u"";
        }
        item.text = r.String();
        item.creationData = r.Word();
        t.items.push_back(item);
    }
    t.size = r.Position();
    return t;
}

// Ordinal class values as they follow the 0xFFFF word in an item.
constexpr uint16_t Button = 0x0080, Edit = 0x0081, Static = 0x0082;
// Its low byte 0xC4 includes 0x40, so both templates carry the point size and face.
constexpr uint32_t DialogStyle = 0x90C800C4;
// The number of zero bytes that follow each template.
constexpr uint32_t TrailerSize = 8;

struct ExpectedItem {
    uint16_t id;
    uint16_t classAtom;
    const char16_t* className;
    const char16_t* text;
    uint32_t style;
    int16_t x, y, cx, cy;
};

// Both counts are asserted first, so the loop never indexes past items. Every item must also have
// a zero extended style and a zero creation-data word.
void ExpectItems(const Template& t, const std::vector<ExpectedItem>& expected) {
    ASSERT_EQ(t.count, expected.size());
    ASSERT_EQ(t.items.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const Item& item = t.items[i];
        const ExpectedItem& e = expected[i];
        SCOPED_TRACE("item " + std::to_string(i) + ", id " + std::to_string(e.id));
        EXPECT_EQ(item.id, e.id);
        EXPECT_EQ(item.classAtom, e.classAtom);
        EXPECT_EQ(item.className, e.className);
        EXPECT_EQ(item.text, e.text);
        EXPECT_EQ(item.style, e.style) << std::hex << "style 0x" << item.style;
        EXPECT_EQ(item.extendedStyle, 0u);
        EXPECT_EQ(item.x, e.x);
        EXPECT_EQ(item.y, e.y);
        EXPECT_EQ(item.cx, e.cx);
        EXPECT_EQ(item.cy, e.cy);
        EXPECT_EQ(item.creationData, 0);
    }
}

bool AllZero(const uint8_t* begin, const uint8_t* end) {
    // An empty range counts as all zero.
    return std::all_of(begin, end, [](uint8_t b) { return b == 0; });
}

// ---------------------------------------------------------------------------

TEST(MessageTable, EveryEntryStartsAtItsOffset) {
    const Bytes& table = Table();
    // Entry 0 must sit at the very start of the inflated table.
    EXPECT_EQ(MessageOffsets[0], 0u);
    // Texts lie back to back, each ended by its one NUL.
    for (int i = 0; i < MessageEntryCount - 1; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        ASSERT_LT(MessageOffsets[i], MessageOffsets[i + 1]);
        // Each entry must take its text plus exactly one NUL. For example, "NOAUTO" at entry 7
        // takes 7 bytes before entry 8 begins.
        EXPECT_EQ(MessageOffsets[i] + Text(i).size() + 1, MessageOffsets[i + 1]);
    }
    // Entry 52 is the main template, unconverted: its first bytes are its style.
    uint32_t start = MessageOffsets[MsgMainDialogTemplate];
    // Asserted first, so the memcmp below never reads past the table.
    ASSERT_LE(start + 4, table.size());
    // DialogStyle 0x90C800C4 written low byte first.
    const uint8_t style[] = {0xC4, 0x00, 0xC8, 0x90};
    EXPECT_EQ(0, std::memcmp(table.data() + start, style, 4));
}

TEST(MessageTable, TextsHaveTheirExactWording) {
    const struct {
        int index;
        const char* text;
    } cases[] = {
        {0, "This is an incomplete self-extractor;\nplease re-create the file and try again."},
        {1, "Please insert disk %d in drive %s."},
        {2, "Please insert last disk of set in drive %s."},
        {4, "The disk in the drive appears to be\nmissing or has an incorrect label.\n"
            "Insert disk number %d."},
        {5, "No password specified"},
        {6, "Incorrect password specified"},
        {7, "NOAUTO"},
        {8, "Setup"},
        {9, "AUTO"},
        {10, "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT"},
        {11, "Abort unzip operation?"},
        {13, "Unzip Aborted"},
        {16, "File %s already exists.  Overwrite file?"},
        {17, "No folder specified."},
        {21, "%d file(s) unzipped successfully"},
        {22, "To unzip all files in %s to the specified folder press the Unzip button."},
        {28, "Can't create output file: %s"},
        {29, "Unsupported compression method"},
        {30, "ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).  "
             "Possible cause: file transfer error."},
        {31, "Invalid ZIP header.  Possible cause: file transfer error."},
        {32, "Could not create \"%s\" - unzip operation cancelled."},
        {34, "Unzipping %s"},
        {35, "Error writing to %s.  Possible cause: disk full."},
        {36, "Error reading %s.  Possible cause: bad disk or file transfer error."},
        {37, "I/O error on file.  Possible cause: file transfer error."},
        {38, "To unzip all files in %s press the \"Unzip\" button. Files will be unzipped to the "
             "folder specified in the \"Unzip To Folder\" field. This folder will be created if it "
             "does not exist.\n\nYou can also unzip this file with a standard zip utility like "
             "Vorpax or PKUNZIP."},
        {39, "Zip file is damaged, truncated, or has been changed since it was created.   "
             "If you downloaded this file, try downloading again."},
        {45, "Drive %s is not a valid drive, unzip operation cancelled."},
        {48, "Unzip to Folder:"},
        {49, "TEMP"},
        {50, "Zip contains filenames longer than are allowed by\nWindows. Vorpax Self-Extractor "
             "cannot process this\nZip file."},
        {51, "this self-extractor file"},
    };
    // Checks only the indices listed above; entries that must stay empty and entries checked by
    // name are covered by the tests that follow.
    for (const auto& c : cases) EXPECT_EQ(Text(c.index), c.text) << "message " << c.index;
}

TEST(MessageTable, EntriesNothingShowsStayEmpty) {
    // Each of these must be a lone NUL, which takes one byte in the chain checked above.
    for (int index : {3, 12, 14, 15, 18, 19, 20, 23, 24, 25, 26, 33, 40, 41, 42, 44, 46, 47})
        EXPECT_EQ(Text(index), "") << "message " << index;
}

TEST(MessageTable, ArchiverNotFoundAndAboutTexts) {
    std::string notFound = Text(MsgArchiverNotFound);
    // rfind with a start position of 0 acts as a starts-with test.
    EXPECT_EQ(notFound.rfind("Vorpax not found on your system.\n\n", 0), 0u) << notFound;
    EXPECT_NE(notFound.find("evaluation"), std::string::npos);
    EXPECT_EQ(notFound.back(), '/') << "ends with the web site's address";
    EXPECT_NE(notFound.find("http://"), std::string::npos);

    // About is formatted by wsprintf with no arguments into 496 bytes.
    std::string about = Text(MsgAboutText);
    EXPECT_EQ(about.rfind("This self-extracting Zip file was created by\n", 0), 0u) << about;
    EXPECT_NE(about.find("Vorpax Self-Extractor"), std::string::npos);
    // With no arguments passed, a % in the text would make the formatter read a missing argument.
    EXPECT_EQ(about.find('%'), std::string::npos);
    // The added 1 is the NUL, which must also fit inside 496 bytes.
    EXPECT_LT(about.size() + 1, 496u);
}

TEST(MessageTable, FormattedTextsFitTheirBuffers) {
    // Help: 500 bytes with a file name of up to 240 characters in place of %s.
    EXPECT_LE(Text(MsgHelpText).size() - 2 + 240 + 1, 500u);
    // Introductory line: 300 bytes with a name of up to 24 characters.
    EXPECT_LE(Text(MsgIntroLine).size() - 2 + 24 + 1, 300u);
    // Messages formatted with a path of up to 264 bytes into MessageBuffer.
    for (int index : {MsgCannotCreateFile, MsgBadCrc, MsgCannotCreateFolder, MsgWriteError, MsgReadError})
        EXPECT_LE(Text(index).size() + 263 + 2 * 8, static_cast<size_t>(MessageBufferSize))
            << "message " << index;
}

TEST(MainDialogTemplate, ReadsBackAsDeclared) {
    const Bytes& table = Table();
    uint32_t start = MessageOffsets[MsgMainDialogTemplate];
    ASSERT_LT(start, table.size());
    // Only the bytes from the template's start to the table's end are given to the reader, so it
    // cannot run past the table.
    Template t = ReadTemplate(table.data() + start, table.size() - start);

    EXPECT_EQ(t.style, DialogStyle);
    EXPECT_EQ(t.extendedStyle, 0u);
    EXPECT_EQ(t.x, 94);
    EXPECT_EQ(t.y, 23);
    EXPECT_EQ(t.cx, 230);
    EXPECT_EQ(t.cy, 114);
    EXPECT_EQ(t.menu, 0);
    EXPECT_EQ(t.windowClass, 0);
    EXPECT_EQ(t.title, u"");
    EXPECT_EQ(t.pointSize, 8);
    EXPECT_EQ(t.face, u"MS Sans Serif");
    ExpectItems(t, {
        {101, Static, u"", u"", 0x50020080, 6, 6, 162, 24},
        {105, Static, u"", u"Unzip to &folder: ", 0x50020000, 6, 32, 74, 8},
        {106, Edit, u"", u"", 0x50810080, 6, 40, 108, 12},
        {115, Button, u"", u"&Browse...", 0x50010000, 118, 39, 50, 14},
        {102, Button, u"", u"&Overwrite files without prompting", 0x50010003, 6, 56, 161, 10},
        {111, Button, u"", u"", 0x50010003, 6, 70, 166, 10},
        {1, Button, u"", u"&Unzip", 0x50010001, 174, 6, 50, 14},
        {113, Button, u"", u"Run &Vorpax", 0x50010000, 174, 24, 50, 14},
        {2, Button, u"", u"&Close", 0x50010000, 174, 42, 50, 14},
        {112, Button, u"", u"&About", 0x50010000, 174, 60, 50, 14},
        {104, Button, u"", u"&Help", 0x50010000, 174, 78, 50, 14},
        {103, Static, u"", u"", 0x50020080, 17, 82, 153, 8},
        {109, Static, u"", u"", 0x50020081, 0, 101, 230, 8},
        {201, 0, u"meter", u"", 0x50800000, 6, 98, 218, 12},
    });

    // 642 bytes of template, then 8 zero bytes that end the table.
    EXPECT_EQ(t.size, 642u);
    // The table must end exactly after the template and its zero trailer, with nothing further.
    ASSERT_EQ(table.size(), start + t.size + TrailerSize);
    EXPECT_TRUE(AllZero(table.data() + start + t.size, table.data() + table.size()));
}

TEST(PasswordDialogTemplate, ReadsBackAsDeclared) {
    const Bytes& block = PasswordTemplate();
    // Unlike the main template, this one inflates from its own stream, so it starts at byte 0 of
    // its block.
    Template t = ReadTemplate(block.data(), block.size());

    EXPECT_EQ(t.style, DialogStyle);
    EXPECT_EQ(t.extendedStyle, 0u);
    EXPECT_EQ(t.x, 71);
    EXPECT_EQ(t.y, 71);
    EXPECT_EQ(t.cx, 186);
    EXPECT_EQ(t.cy, 76);
    EXPECT_EQ(t.menu, 0);
    EXPECT_EQ(t.windowClass, 0);
    EXPECT_EQ(t.title, u"Vorpax Self-Extractor - Password");
    EXPECT_EQ(t.pointSize, 8);
    EXPECT_EQ(t.face, u"MS Sans Serif");
    ExpectItems(t, {
        {401, Static, u"",
         u"This self-extracting Zip file is password protected.\n\nPlease type the &password:",
         0x50020000, 6, 6, 174, 24},
        {402, Edit, u"", u"", 0x508100A0, 6, 38, 174, 12},
        {1, Button, u"", u"OK", 0x50010001, 35, 56, 50, 14},
        {2, Button, u"", u"Cancel", 0x50010000, 101, 56, 50, 14},
    });

    EXPECT_EQ(t.size, 406u);
    // The block must hold the 406-byte template followed by exactly eight bytes.
    ASSERT_EQ(block.size(), t.size + TrailerSize);
    EXPECT_TRUE(AllZero(block.data() + t.size, block.data() + block.size()));
}

TEST(Resources, KeepWithinTheStubsBuffers) {
    const Bytes& table = Table();
    uint32_t start = MessageOffsets[MsgMainDialogTemplate];
    // The whole inflated table must fit the room the stub reserves for it.
    EXPECT_LE(table.size(), static_cast<size_t>(MessageTableRoom));
    // Everything from entry 52 to the end, template and trailer, must fit the dialog block.
    EXPECT_LE(table.size() - start, static_cast<size_t>(DialogTemplateBlockSize));
    // Start-up copies DialogTemplateBlockSize bytes from entry 52.
    EXPECT_LE(start + DialogTemplateBlockSize, static_cast<uint32_t>(MessageTableBlockSize));
    EXPECT_LE(PasswordTemplate().size(), static_cast<size_t>(PasswordTemplateBlockSize));
}

TEST(Resources, StoredBytesHoldNoSignatureOrMarker) {
    // The five PK sequences are ZIP record signatures; the eight-byte sequence is the marker that
    // ComputePrefixCrc searches for.
    const std::vector<std::string> forbidden = {
        std::string("PK\x03\x04", 4), std::string("PK\x01\x02", 4), std::string("PK\x05\x06", 4),
        std::string("PK\x07\x08", 4), std::string("PK00", 4), std::string("XKT\x01sfx\x02", 8),
    };
    const struct {
        const char* name;
        std::string bytes;
    } blocks[] = {
        {"MessageStream", std::string(reinterpret_cast<const char*>(MessageStream), MessageStreamLength)},
        {"PasswordDialogTemplate",
         std::string(reinterpret_cast<const char*>(PasswordDialogTemplate), PasswordDialogTemplateLength)},
        {"MessageOffsets", std::string(reinterpret_cast<const char*>(MessageOffsets), sizeof MessageOffsets)},
    };
    // The stored, still-compressed bytes and the offset array are searched, not the inflated
    // table.
    for (const auto& block : blocks)
        for (const std::string& sequence : forbidden)
            EXPECT_EQ(block.bytes.find(sequence), std::string::npos) << block.name;
}

}  // namespace
