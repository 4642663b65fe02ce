// Resource generator: turns the texts and dialog templates of resources/ into
// the compressed tables that the stub carries (resources_gen.cpp).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace resgen {

using Bytes = std::vector<uint8_t>;

// Every problem with the sources or a broken limit; the text names the file
// and line where there is one.
struct ResourceError : std::runtime_error {
    explicit ResourceError(const std::string& text) : std::runtime_error(text) {}
};

// The table holds texts 0 to 51; entry 52 is the main dialog template.
constexpr int TextCount = 52;
constexpr int EntryCount = TextCount + 1;

// Limits of the stub's fixed buffers.
constexpr uint32_t MessageTableRoom = 5617;      // load buffer before its guard bytes
constexpr uint32_t MessageTableBlockSize = 5619;  // room and the two guard bytes
constexpr uint32_t DialogTemplateBlockSize = 1024;  // start-up copies this much of entry 52
constexpr uint32_t PasswordTemplateBlockSize = 600;
// Both stored templates are followed by this many zero bytes.
constexpr uint32_t TemplateTrailerSize = 8;

// Parses the message source: entries "<index> \"text\" ..." for every index
// 0..51 in order.  Answers the texts as UTF-8.
std::vector<std::string> ParseMessages(const std::string& source, const std::string& fileName);

// UTF-8 to code page 437; throws for malformed UTF-8 and for a character the
// code page cannot hold.
std::string Utf8ToCp437(const std::string& text);

struct DialogControl {
    uint16_t id = 0;
    uint16_t classAtom = 0;  // 0x0080 button, 0x0081 edit, 0x0082 static; 0 = className
    std::string className;   // UTF-8
    std::string text;        // UTF-8
    int16_t x = 0, y = 0, width = 0, height = 0;
    uint32_t style = 0;
};

struct DialogDescription {
    uint32_t style = 0;
    uint32_t extendedStyle = 0;
    int16_t x = 0, y = 0, width = 0, height = 0;
    std::string title;  // UTF-8
    bool hasFont = false;
    uint16_t pointSize = 0;
    std::string fontFace;  // UTF-8
    std::vector<DialogControl> controls;
};

DialogDescription ParseDialog(const std::string& source, const std::string& fileName);

// Standard in-memory DLGTEMPLATE with its DLGITEMTEMPLATE items (no trailer).
Bytes BuildDialogTemplate(const DialogDescription& dialog);

struct MessageTable {
    uint32_t offsets[EntryCount];
    Bytes data;  // texts with their NULs, then the template and its trailer
};

// Lays out the texts (already in code page 437) and the main template; throws
// when the table or the template break the stub's limits.
MessageTable BuildMessageTable(const std::vector<std::string>& oemTexts, const Bytes& mainTemplate);

// Byte sequences that the stub's image must not hold anywhere but in their
// proper place: the ZIP signatures and the settings marker.
const std::vector<Bytes>& ForbiddenSequences();

// Answers true when `block` holds a forbidden sequence, or could complete one
// with whatever lies before or after it (its head is the end of a sequence, or
// its tail the start of one).
bool HoldsForbiddenSequence(const Bytes& block);

// Raw deflate (no zlib wrapper) of `data`.  Starts at the best level and
// varies the parameters in a fixed order until the stream holds no forbidden
// sequence; the stream is checked by inflating it again.
Bytes CompressResource(const Bytes& data, const std::string& what);

struct Resources {
    MessageTable table;
    Bytes messageStream;
    Bytes passwordTemplate;  // inflated form: template and trailer
    Bytes passwordStream;
};

// Reads messages.txt, main_dialog.txt and password_dialog.txt from `folder`.
Resources BuildResources(const std::string& folder);

// Text of resources_gen.cpp.
std::string RenderSource(const Resources& resources);

}  // namespace resgen
