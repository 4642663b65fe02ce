/*
 * Turns a folder of three text sources into the stub's resources and renders them as a C++ source
 * file. BuildResources drives the path: the message list is parsed and converted to code page 437,
 * and the two dialog descriptions are parsed and laid out as binary dialog templates. The messages
 * and the main template are packed into one table with start offsets, while the password template
 * stands alone. Each blob is raw-deflated by CompressResource, and RenderSource prints the result.
 * Compressed streams, offsets and stream lengths are screened for ZIP signatures and the settings
 * marker, edges included. The finished text is screened for whole matches.
 */
#include "resgen.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace resgen {
namespace {

[[noreturn]] void Fail(const std::string& fileName, int line, const std::string& text) {
    throw ResourceError(fileName + ":" + std::to_string(line) + ": " + text);
}

// ---------------------------------------------------------------------------
// Source files: statements of tokens.  A line that starts in column 1 begins
// a statement, an indented line continues it; "#" lines and blank lines are
// skipped.

enum class TokenKind { Word, String, Bar };

// For a String token, text holds the content with escapes already resolved and the quotes removed;
// line is kept so later checks can point at the exact source line.
struct Token {
    TokenKind kind;
    std::string text;
    int line;
};

// line is that of the column-1 line that opened the statement; its tokens may come from
// continuation lines below it.
struct Statement {
    int line;
    std::vector<Token> tokens;
};

std::string ReadQuoted(const std::string& text, size_t& at, const std::string& fileName, int line) {
    std::string value;
    ++at;  // opening quote
    while (true) {
        if (at >= text.size()) Fail(fileName, line, "unterminated string");
        char c = text[at++];
        if (c == '"') return value;
        if (c != '\\') {
            value += c;
            continue;
        }
        if (at >= text.size()) Fail(fileName, line, "unterminated string");
        char e = text[at++];
        switch (e) {
            case 'n': value += '\n'; break;
            case 'r': value += '\r'; break;
            case 't': value += '\t'; break;
            case '\\': value += '\\'; break;
            case '"': value += '"'; break;
            default: Fail(fileName, line, std::string("unknown escape \\") + e);
        }
    }
}

// A column-1 line always yields at least one token, because its first character is neither a blank
// nor '#'. Callers therefore read tokens[0] without a size check.
std::vector<Statement> SplitStatements(const std::string& source, const std::string& fileName) {
    std::vector<Statement> statements;
    std::istringstream in(source);
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        ++line;
        // Drops a trailing CR so files with CRLF line ends split the same as LF files.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        size_t first = text.find_first_not_of(" \t");
        // A '#' counts as a comment only as the first non-blank character; later on a line it is
        // part of a word.
        if (first == std::string::npos || text[first] == '#') continue;
        // Column 1 opens a new statement. An indented line appends its tokens to the last one, so
        // an indented first line has nothing to join and is refused.
        if (first == 0) {
            statements.push_back(Statement{line, {}});
        } else if (statements.empty()) {
            Fail(fileName, line, "indented line continues nothing");
        }
        std::vector<Token>& tokens = statements.back().tokens;
        size_t at = first;
        while (at < text.size()) {
            char c = text[at];
            if (c == ' ' || c == '\t') {
                ++at;
            } else if (c == '"') {
                tokens.push_back(Token{TokenKind::String, ReadQuoted(text, at, fileName, line), line});
            } else if (c == '|') {
                tokens.push_back(Token{TokenKind::Bar, "|", line});
                ++at;
            } else {
                // A word stops at a blank, a bar or a quote, so WS_CHILD|WS_VISIBLE with no spaces
                // still gives three tokens.
                size_t end = text.find_first_of(" \t|\"", at);
                if (end == std::string::npos) end = text.size();
                tokens.push_back(Token{TokenKind::Word, text.substr(at, end - at), line});
                at = end;
            }
        }
    }
    return statements;
}

// Decimal, or hexadecimal after "0x"; answers false for anything else.
bool ParseNumber(const std::string& word, int64_t& value) {
    // Takes an optional '-', then "0x" or "0X" for base 16. "0x" alone is not longer than two
    // characters, so it stays decimal and fails on the 'x'. At most ten digits keeps the result
    // inside int64, since 9999999999 and 0xFFFFFFFFFF both fit. Example: "-0x10" gives -16.
    std::string digits = word;
    bool negative = false;
    if (!digits.empty() && digits[0] == '-') {
        negative = true;
        digits.erase(0, 1);
    }
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.erase(0, 2);
    }
    if (digits.empty() || digits.size() > 10) return false;
    int64_t result = 0;
    for (char c : digits) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        result = result * base + digit;
    }
    value = negative ? -result : result;
    return true;
}

// Only a Word token can be a number, and the range is inclusive at both ends. The range error
// quotes the token as written, e.g. "x 0x10000 is out of range".
int64_t ExpectNumber(const Token& token, int64_t low, int64_t high, const std::string& fileName,
                     const char* what) {
    int64_t value = 0;
    if (token.kind != TokenKind::Word || !ParseNumber(token.text, value))
        Fail(fileName, token.line, std::string("expected a number for ") + what);
    if (value < low || value > high)
        Fail(fileName, token.line, std::string(what) + " " + token.text + " is out of range");
    return value;
}

// ---------------------------------------------------------------------------
// UTF-8 decoding (strict: no overlong forms, no surrogates, no NUL).

std::vector<uint32_t> DecodeUtf8(const std::string& text) {
    // Errors carry no file or line; callers add them, as ParseDialog's checkText and
    // BuildResources do. Example: E2 82 AC has lead 0xE0 form with two continuation bytes and
    // gives 0x20AC.
    std::vector<uint32_t> points;
    size_t at = 0;
    while (at < text.size()) {
        uint8_t lead = static_cast<uint8_t>(text[at]);
        int extra;
        uint32_t point;
        if (lead < 0x80) { extra = 0; point = lead; }
        else if ((lead & 0xE0) == 0xC0) { extra = 1; point = lead & 0x1F; }
        else if ((lead & 0xF0) == 0xE0) { extra = 2; point = lead & 0x0F; }
        else if ((lead & 0xF8) == 0xF0) { extra = 3; point = lead & 0x07; }
        else throw ResourceError("malformed UTF-8");
        // The lead byte promises `extra` continuation bytes; the last of them sits at at+extra,
        // which must lie inside the text.
        if (at + extra >= text.size()) throw ResourceError("malformed UTF-8");
        for (int i = 1; i <= extra; ++i) {
            uint8_t next = static_cast<uint8_t>(text[at + i]);
            if ((next & 0xC0) != 0x80) throw ResourceError("malformed UTF-8");
            point = (point << 6) | (next & 0x3F);
        }
        // The smallest value for each length rejects overlong forms: C0 80 decodes to 0, below
        // 0x80 for a two-byte form, and is refused.
        static const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (point < smallest[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            throw ResourceError("malformed UTF-8");
        if (point == 0) throw ResourceError("text holds a NUL");
        points.push_back(point);
        at += extra + 1;
    }
    return points;
}

// Appends little-endian UTF-16 plus a terminating zero word. Points above 0xFFFF become surrogate
// pairs. Example: U+1F600 minus 0x10000 is 0xF600, giving 0xD800|0x3D = 0xD83D, then 0xDC00|0x200
// = 0xDE00.
void AppendUtf16(Bytes& out, const std::string& text) {
    auto word = [&out](uint32_t value) {
        out.push_back(static_cast<uint8_t>(value));
        out.push_back(static_cast<uint8_t>(value >> 8));
    };
    for (uint32_t point : DecodeUtf8(text)) {
        if (point >= 0x10000) {
            point -= 0x10000;
            word(0xD800 | (point >> 10));
            word(0xDC00 | (point & 0x3FF));
        } else {
            word(point);
        }
    }
    word(0);
}

// Code page 437, bytes 0x80 to 0xFF.
const uint16_t Cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// ---------------------------------------------------------------------------
// Dialog sources.

struct StyleName {
    const char* name;
    uint32_t value;
};

// Names are matched exactly and their values ORed in. Names worth 0x00, such as SS_LEFT, are
// accepted but add no bits. Bits are not checked against the control's class, so BS_DEFPUSHBUTTON
// and SS_CENTER both give 0x01.
const StyleName StyleNames[] = {
    {"WS_POPUP", 0x80000000}, {"WS_CHILD", 0x40000000},   {"WS_VISIBLE", 0x10000000},
    {"WS_CAPTION", 0x00C00000}, {"WS_BORDER", 0x00800000}, {"WS_SYSMENU", 0x00080000},
    {"WS_GROUP", 0x00020000}, {"WS_TABSTOP", 0x00010000},
    {"DS_MODALFRAME", 0x80},  {"DS_SETFONT", 0x40},        {"DS_3DLOOK", 0x04},
    {"SS_LEFT", 0x00},        {"SS_CENTER", 0x01},         {"SS_NOPREFIX", 0x80},
    {"ES_LEFT", 0x00},        {"ES_PASSWORD", 0x20},       {"ES_AUTOHSCROLL", 0x80},
    {"BS_PUSHBUTTON", 0x00},  {"BS_DEFPUSHBUTTON", 0x01},  {"BS_AUTOCHECKBOX", 0x03},
};
// The same bit as DS_SETFONT in the table above; ParseDialog uses it to tie the font line to the
// style.
constexpr uint32_t DsSetFont = 0x40;

// Names and numbers joined by "|", from tokens[from] to the end.
uint32_t ParseStyle(const std::vector<Token>& tokens, size_t from, int line, const std::string& fileName) {
    // Tokens from `from` onward must alternate term, bar, term, with terms at even distances from
    // `from`. A term that parses as a number is taken as one before any name lookup. Example:
    // WS_CHILD | 0x4 gives 0x40000004.
    if (from >= tokens.size()) Fail(fileName, line, "missing style");
    uint32_t style = 0;
    for (size_t i = from; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        bool termExpected = (i - from) % 2 == 0;
        if (!termExpected) {
            if (token.kind != TokenKind::Bar) Fail(fileName, token.line, "expected \"|\" in style");
            continue;
        }
        if (token.kind != TokenKind::Word) Fail(fileName, token.line, "expected a style name or number");
        int64_t number = 0;
        if (ParseNumber(token.text, number)) {
            if (number < 0 || number > 0xFFFFFFFFLL) Fail(fileName, token.line, "style out of range");
            style |= static_cast<uint32_t>(number);
            continue;
        }
        const StyleName* found = nullptr;
        for (const StyleName& entry : StyleNames)
            if (token.text == entry.name) found = &entry;
        if (!found) Fail(fileName, token.line, "unknown style name " + token.text);
        style |= found->value;
    }
    // An even number of tokens means the list ends on a bar. An empty list was already refused at
    // the top.
    if ((tokens.size() - from) % 2 == 0) Fail(fileName, tokens.back().line, "style ends with \"|\"");
    return style;
}

// Writes the low 16 bits, low byte first; Put32 builds on it, low half first.
void Put16(Bytes& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(Bytes& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// Reads the whole file in binary mode, so CR bytes reach SplitStatements, which strips them.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ResourceError(path + ": cannot read");
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Compression parameters tried in order: the best level first.
struct DeflateParameters {
    int level;
    int strategy;
    int memLevel;
};

// windowBits -15 makes a raw deflate stream with no zlib header or checksum. The output buffer is
// sized by deflateBound plus 16 bytes, so a single Z_FINISH call is expected to end the stream.
// deflateEnd runs before the status check, so the stream is released even when the call throws.
Bytes Deflate(const Bytes& data, const DeflateParameters& p) {
    z_stream z{};
    if (deflateInit2(&z, p.level, Z_DEFLATED, -15, p.memLevel, p.strategy) != Z_OK)
        throw ResourceError("zlib: deflateInit2 failed");
    Bytes out(deflateBound(&z, data.size()) + 16);
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int status = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (status != Z_STREAM_END) throw ResourceError("zlib: deflate did not finish");
    return out;
}

// The buffer is one byte larger than `expected`. Longer output fills it without reaching the
// stream end and throws, or comes back one byte too long, which CompressResource's comparison
// catches.
Bytes Inflate(const Bytes& stream, size_t expected) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) throw ResourceError("zlib: inflateInit2 failed");
    Bytes out(expected + 1);
    z.next_in = const_cast<uint8_t*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int status = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    if (status != Z_STREAM_END) throw ResourceError("zlib: stream does not inflate");
    return out;
}

// Twelve bytes per row. Each item " 0xNN," is seven characters plus the NUL, which fits `item`.
void RenderBytes(std::ostringstream& out, const Bytes& bytes) {
    char item[8];
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 12 == 0) out << "\n   ";
        std::snprintf(item, sizeof item, " 0x%02x,", bytes[i]);
        out << item;
    }
    out << "\n";
}

// The four bytes a 32-bit length occupies, so it can be screened like any other block.
Bytes LittleEndian32(uint32_t value) {
    Bytes bytes;
    Put32(bytes, value);
    return bytes;
}

}  // namespace

// ---------------------------------------------------------------------------

std::vector<std::string> ParseMessages(const std::string& source, const std::string& fileName) {
    // Each statement is an index followed by one or more quoted texts, which are joined. Indices
    // must run 0, 1, 2… without gaps, so `3 "Hello, " "world"` is valid only as the fourth
    // statement and gives "Hello, world". Exactly TextCount statements are required.
    std::vector<std::string> texts;
    for (const Statement& statement : SplitStatements(source, fileName)) {
        const std::vector<Token>& tokens = statement.tokens;
        int64_t index = ExpectNumber(tokens[0], 0, TextCount - 1, fileName, "message index");
        if (index != static_cast<int64_t>(texts.size()))
            Fail(fileName, statement.line,
                 "expected message " + std::to_string(texts.size()) + ", found " + tokens[0].text);
        if (tokens.size() < 2) Fail(fileName, statement.line, "message " + tokens[0].text + " has no text");
        std::string text;
        for (size_t i = 1; i < tokens.size(); ++i) {
            if (tokens[i].kind != TokenKind::String)
                Fail(fileName, tokens[i].line, "expected a quoted text, found " + tokens[i].text);
            text += tokens[i].text;
        }
        texts.push_back(text);
    }
    if (texts.size() != TextCount)
        Fail(fileName, 0, "expected " + std::to_string(TextCount) + " messages, found " +
                              std::to_string(texts.size()));
    return texts;
}

// ASCII passes through unchanged. Any other point is looked up in Cp437High, and the entry at
// index i becomes byte 0x80+i. A point missing from the table is named as U+XXXX in the error,
// without the file; BuildResources prefixes the path and message index.
std::string Utf8ToCp437(const std::string& text) {
    std::string out;
    for (uint32_t point : DecodeUtf8(text)) {
        if (point < 0x80) {
            out += static_cast<char>(point);
            continue;
        }
        const uint16_t* end = Cp437High + 128;
        const uint16_t* found = std::find(Cp437High, end, point);
        if (found == end) {
            char name[16];
            std::snprintf(name, sizeof name, "U+%04X", point);
            throw ResourceError(std::string("character ") + name + " has no form in code page 437");
        }
        out += static_cast<char>(0x80 + (found - Cp437High));
    }
    return out;
}

// The keywords style, exstyle, rect and title must each appear exactly once. font may appear at
// most once and must agree with DS_SETFONT. Any number of control lines, from 1 to 65535, keep
// their order. A control line looks like: control 1 button "OK" 10 20 50 14 BS_DEFPUSHBUTTON |
// WS_TABSTOP.
DialogDescription ParseDialog(const std::string& source, const std::string& fileName) {
    DialogDescription dialog;
    bool seenStyle = false, seenExtended = false, seenRect = false, seenTitle = false;
    auto once = [&](bool& seen, const Statement& s) {
        if (seen) Fail(fileName, s.line, s.tokens[0].text + " given twice");
        seen = true;
    };
    auto checkText = [&](const Token& token) {
        try {
            DecodeUtf8(token.text);
        } catch (const ResourceError& error) {
            Fail(fileName, token.line, error.what());
        }
    };
    for (const Statement& s : SplitStatements(source, fileName)) {
        const std::vector<Token>& t = s.tokens;
        // The keyword is read before its kind is checked; a quoted first token is still refused on
        // the next line.
        const std::string& keyword = t[0].text;
        if (t[0].kind != TokenKind::Word) Fail(fileName, s.line, "expected a keyword");
        auto need = [&](size_t count) {
            if (t.size() != count) Fail(fileName, s.line, "wrong number of fields for " + keyword);
        };
        // Quoted fields are checked as strict UTF-8 here, with the token's line, so AppendUtf16
        // cannot fail later without a location.
        auto string = [&](size_t i) -> const std::string& {
            if (t[i].kind != TokenKind::String) Fail(fileName, t[i].line, "expected a quoted text");
            checkText(t[i]);
            return t[i].text;
        };
        if (keyword == "style") {
            once(seenStyle, s);
            dialog.style = ParseStyle(t, 1, s.line, fileName);
        } else if (keyword == "exstyle") {
            once(seenExtended, s);
            dialog.extendedStyle = ParseStyle(t, 1, s.line, fileName);
        } else if (keyword == "rect") {
            once(seenRect, s);
            need(5);
            dialog.x = static_cast<int16_t>(ExpectNumber(t[1], -32768, 32767, fileName, "x"));
            dialog.y = static_cast<int16_t>(ExpectNumber(t[2], -32768, 32767, fileName, "y"));
            dialog.width = static_cast<int16_t>(ExpectNumber(t[3], 0, 32767, fileName, "width"));
            dialog.height = static_cast<int16_t>(ExpectNumber(t[4], 0, 32767, fileName, "height"));
        } else if (keyword == "title") {
            once(seenTitle, s);
            need(2);
            dialog.title = string(1);
        } else if (keyword == "font") {
            // hasFont is the "seen" flag, so passing once() both refuses a second font line and
            // records that the dialog has a font.
            once(dialog.hasFont, s);
            need(3);
            dialog.pointSize = static_cast<uint16_t>(ExpectNumber(t[1], 1, 0xFFFF, fileName, "point size"));
            dialog.fontFace = string(2);
        } else if (keyword == "control") {
            // Needs id, class, text and four coordinates, plus at least one style token from t[8]
            // on; ParseStyle takes the rest.
            if (t.size() < 9) Fail(fileName, s.line, "control needs id, class, text, rectangle and style");
            DialogControl control;
            control.id = static_cast<uint16_t>(ExpectNumber(t[1], 0, 0xFFFF, fileName, "control id"));
            // A quoted class is kept as a name. The bare words button, edit and static become the
            // atoms 0x0080, 0x0081 and 0x0082, which BuildDialogTemplate writes after an 0xFFFF
            // marker.
            if (t[2].kind == TokenKind::String) {
                control.className = string(2);
                if (control.className.empty()) Fail(fileName, s.line, "empty class name");
            } else if (t[2].text == "button") {
                control.classAtom = 0x0080;
            } else if (t[2].text == "edit") {
                control.classAtom = 0x0081;
            } else if (t[2].text == "static") {
                control.classAtom = 0x0082;
            } else {
                Fail(fileName, t[2].line, "unknown control class " + t[2].text);
            }
            control.text = string(3);
            control.x = static_cast<int16_t>(ExpectNumber(t[4], -32768, 32767, fileName, "x"));
            control.y = static_cast<int16_t>(ExpectNumber(t[5], -32768, 32767, fileName, "y"));
            control.width = static_cast<int16_t>(ExpectNumber(t[6], 0, 32767, fileName, "width"));
            control.height = static_cast<int16_t>(ExpectNumber(t[7], 0, 32767, fileName, "height"));
            control.style = ParseStyle(t, 8, s.line, fileName);
            dialog.controls.push_back(control);
        } else {
            Fail(fileName, s.line, "unknown keyword " + keyword);
        }
    }
    // Checked after the loop, so the order of keywords within the file does not matter.
    if (!seenStyle || !seenExtended || !seenRect || !seenTitle)
        Fail(fileName, 0, "dialog needs style, exstyle, rect and title");
    if (((dialog.style & DsSetFont) != 0) != dialog.hasFont)
        Fail(fileName, 0, "a font line goes with DS_SETFONT and only with it");
    if (dialog.controls.empty() || dialog.controls.size() > 0xFFFF)
        Fail(fileName, 0, "dialog needs 1 to 65535 controls");
    return dialog;
}

// Lays out a DLGTEMPLATE with all fields little-endian. The header is followed by the title in
// UTF-16, then the point size and face only when hasFont is set, then one item per control.
Bytes BuildDialogTemplate(const DialogDescription& dialog) {
    Bytes out;
    // DLGTEMPLATE
    Put32(out, dialog.style);
    Put32(out, dialog.extendedStyle);
    Put16(out, static_cast<uint32_t>(dialog.controls.size()));
    Put16(out, static_cast<uint16_t>(dialog.x));
    Put16(out, static_cast<uint16_t>(dialog.y));
    Put16(out, static_cast<uint16_t>(dialog.width));
    Put16(out, static_cast<uint16_t>(dialog.height));
    Put16(out, 0);  // no menu
    Put16(out, 0);  // the predefined dialog class
    AppendUtf16(out, dialog.title);
    if (dialog.hasFont) {
        Put16(out, dialog.pointSize);
        AppendUtf16(out, dialog.fontFace);
    }
    for (const DialogControl& control : dialog.controls) {
        // Each DLGITEMTEMPLATE starts on a DWORD boundary of the template.
        while (out.size() % 4 != 0) out.push_back(0);
        Put32(out, control.style);
        Put32(out, 0);  // extended style
        Put16(out, static_cast<uint16_t>(control.x));
        Put16(out, static_cast<uint16_t>(control.y));
        Put16(out, static_cast<uint16_t>(control.width));
        Put16(out, static_cast<uint16_t>(control.height));
        Put16(out, control.id);
        // A nonzero atom selects the predefined class through the 0xFFFF-and-atom form; otherwise
        // the class name is written as a UTF-16 string.
        if (control.classAtom != 0) {
            Put16(out, 0xFFFF);
            Put16(out, control.classAtom);
        } else {
            AppendUtf16(out, control.className);
        }
        AppendUtf16(out, control.text);
        Put16(out, 0);  // no creation data
    }
    return out;
}

// Texts are stored back to back, each ending in NUL, with offsets[i] at the start of text i.
// offsets[TextCount] marks where the main template begins, and TemplateTrailerSize zero bytes
// follow it. Example: "Hi" and "Yes" give offsets 0 and 3, and a template placed at 7.
MessageTable BuildMessageTable(const std::vector<std::string>& oemTexts, const Bytes& mainTemplate) {
    if (oemTexts.size() != TextCount) throw ResourceError("the message table needs 52 texts");
    MessageTable table{};
    for (int i = 0; i < TextCount; ++i) {
        if (oemTexts[i].find('\0') != std::string::npos)
            throw ResourceError("message " + std::to_string(i) + " holds a NUL");
        table.offsets[i] = static_cast<uint32_t>(table.data.size());
        table.data.insert(table.data.end(), oemTexts[i].begin(), oemTexts[i].end());
        table.data.push_back(0);
    }
    uint32_t templateStart = static_cast<uint32_t>(table.data.size());
    table.offsets[TextCount] = templateStart;
    table.data.insert(table.data.end(), mainTemplate.begin(), mainTemplate.end());
    table.data.insert(table.data.end(), TemplateTrailerSize, 0);

    uint32_t templateSize = static_cast<uint32_t>(mainTemplate.size()) + TemplateTrailerSize;
    // The error text says start-up copies DialogTemplateBlockSize bytes from the template's start.
    // The start must therefore leave that many bytes before MessageTableBlockSize, even when the
    // template itself is shorter.
    uint32_t latestStart = MessageTableBlockSize - DialogTemplateBlockSize;
    if (templateSize > DialogTemplateBlockSize)
        throw ResourceError("main dialog template is " + std::to_string(templateSize) +
                            " bytes; at most " + std::to_string(DialogTemplateBlockSize) + " fit");
    if (templateStart > latestStart)
        throw ResourceError("main dialog template starts at " + std::to_string(templateStart) +
                            "; start-up copies " + std::to_string(DialogTemplateBlockSize) +
                            " bytes from it, so it must start no later than " +
                            std::to_string(latestStart) + " (shorten the texts)");
    if (table.data.size() > MessageTableRoom)
        throw ResourceError("message table is " + std::to_string(table.data.size()) +
                            " bytes; at most " + std::to_string(MessageTableRoom) + " fit");
    return table;
}

// The ZIP record signatures plus two further markers, one of which the error messages call the
// settings marker. None of them may appear in what the stub carries.
const std::vector<Bytes>& ForbiddenSequences() {
    static const std::vector<Bytes> sequences = {
        {'P', 'K', 3, 4}, {'P', 'K', 1, 2}, {'P', 'K', 5, 6}, {'P', 'K', 7, 8},
        {'P', 'K', '0', '0'}, {'X', 'K', 'T', 1, 's', 'f', 'x', 2},
    };
    return sequences;
}

// A block matches if it holds a whole sequence, if it ends with a proper prefix of one, or if it
// starts with a proper suffix of one. Such a block could complete a sequence with whatever lies
// next to it. Under this rule a block ending in 'P' or 'X', or starting with byte 2, 4, 6, 8 or
// '0', already counts.
bool HoldsForbiddenSequence(const Bytes& block) {
    for (const Bytes& sequence : ForbiddenSequences()) {
        if (std::search(block.begin(), block.end(), sequence.begin(), sequence.end()) != block.end())
            return true;
        for (size_t k = 1; k < sequence.size() && k <= block.size(); ++k) {
            if (std::equal(sequence.begin(), sequence.begin() + k, block.end() - k)) return true;
            if (std::equal(sequence.end() - k, sequence.end(), block.begin())) return true;
        }
    }
    return false;
}

// Tries 243 settings in a fixed order: level from 9 down to 1, then each strategy, then each
// memLevel. It returns the first stream that inflates back to the input and passes
// HoldsForbiddenSequence. A failed round trip throws at once instead of moving to the next
// setting.
Bytes CompressResource(const Bytes& data, const std::string& what) {
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_FIXED};
    const int memLevels[] = {8, 9, 7, 6, 5, 4, 3, 2, 1};
    for (int level = 9; level >= 1; --level) {
        for (int strategy : strategies) {
            for (int memLevel : memLevels) {
                Bytes stream = Deflate(data, DeflateParameters{level, strategy, memLevel});
                if (Inflate(stream, data.size()) != data)
                    throw ResourceError("zlib: " + what + " does not inflate back to itself");
                if (!HoldsForbiddenSequence(stream)) return stream;
            }
        }
    }
    throw ResourceError("every compressed form of the " + what +
                        " holds a ZIP signature or the settings marker");
}

// The three source files have fixed names inside `folder`. Messages are converted one at a time so
// a code page failure can name its message index.
Resources BuildResources(const std::string& folder) {
    const std::string messagesPath = folder + "/messages.txt";
    const std::string mainPath = folder + "/main_dialog.txt";
    const std::string passwordPath = folder + "/password_dialog.txt";

    std::vector<std::string> texts = ParseMessages(ReadFile(messagesPath), messagesPath);
    std::vector<std::string> oemTexts;
    for (size_t i = 0; i < texts.size(); ++i) {
        try {
            oemTexts.push_back(Utf8ToCp437(texts[i]));
        } catch (const ResourceError& error) {
            throw ResourceError(messagesPath + ": message " + std::to_string(i) + ": " + error.what());
        }
    }
    Bytes mainTemplate = BuildDialogTemplate(ParseDialog(ReadFile(mainPath), mainPath));

    Resources resources;
    // The main template goes inside the message table. The password template gets its own zero
    // trailer below and a separate limit.
    resources.table = BuildMessageTable(oemTexts, mainTemplate);
    resources.passwordTemplate = BuildDialogTemplate(ParseDialog(ReadFile(passwordPath), passwordPath));
    resources.passwordTemplate.insert(resources.passwordTemplate.end(), TemplateTrailerSize, 0);
    if (resources.passwordTemplate.size() > PasswordTemplateBlockSize)
        throw ResourceError("password dialog template is " +
                            std::to_string(resources.passwordTemplate.size()) + " bytes; at most " +
                            std::to_string(PasswordTemplateBlockSize) + " fit");

    Bytes offsetBytes;
    // The offsets are screened as 16-bit little-endian words, the width RenderSource declares for
    // MessageOffsets.
    for (uint32_t offset : resources.table.offsets) Put16(offsetBytes, offset);
    if (HoldsForbiddenSequence(offsetBytes))
        throw ResourceError("the message offsets hold a ZIP signature or the settings marker");

    resources.messageStream = CompressResource(resources.table.data, "message table");
    resources.passwordStream = CompressResource(resources.passwordTemplate, "password dialog template");
    // Stream lengths are screened in their 4-byte little-endian form as well as the streams
    // themselves.
    if (HoldsForbiddenSequence(LittleEndian32(static_cast<uint32_t>(resources.messageStream.size()))) ||
        HoldsForbiddenSequence(LittleEndian32(static_cast<uint32_t>(resources.passwordStream.size()))))
        throw ResourceError("a stream length holds part of a ZIP signature");
    return resources;
}

// Emits EntryCount offsets in decimal, the two streams as hex byte lists, and their lengths. The
// whole text is then searched for complete forbidden sequences before it is returned.
std::string RenderSource(const Resources& r) {
    std::ostringstream out;
    out << "// Generated by resgen from resources/; edit those files instead.\n"
        << "// Message table: " << r.table.data.size() << " bytes inflated, main dialog template at "
        << r.table.offsets[TextCount] << ".  Password dialog template: " << r.passwordTemplate.size()
        << " bytes inflated.\n"
        << "#include \"startup/startup.h\"\n\n"
        << "const uint16_t MessageOffsets[MessageEntryCount] = {";
    // Eight offsets per row; the row break comes before each group, so the list opens on a fresh
    // line.
    for (int i = 0; i < EntryCount; ++i) {
        if (i % 8 == 0) out << "\n   ";
        out << " " << r.table.offsets[i] << ",";
    }
    out << "\n};\n\nconst uint8_t MessageStream[] = {";
    RenderBytes(out, r.messageStream);
    out << "};\n\nconst uint32_t MessageStreamLength = " << r.messageStream.size() << ";\n\n"
        << "const uint8_t PasswordDialogTemplate[] = {";
    RenderBytes(out, r.passwordStream);
    out << "};\n\nconst uint32_t PasswordDialogTemplateLength = " << r.passwordStream.size() << ";\n";

    std::string text = out.str();
    Bytes textBytes(text.begin(), text.end());
    for (const Bytes& sequence : ForbiddenSequences())
        if (std::search(textBytes.begin(), textBytes.end(), sequence.begin(), sequence.end()) !=
            textBytes.end())
            throw ResourceError("the generated source holds a ZIP signature or the settings marker");
    return text;
}

}  // namespace resgen
