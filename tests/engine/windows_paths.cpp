#include "windows_paths.h"

#include <cstring>

namespace winpath {

namespace {

CodePage MakeCodePage(int number) {
    CodePage cp;
    cp.number = number;
    std::memset(cp.lead, 0, sizeof cp.lead);
    if (number == 932) {
        // Shift JIS as Windows extends it: lead bytes 81-9F and E0-FC.
        for (int b = 0x81; b <= 0x9F; ++b) cp.lead[b] = true;
        for (int b = 0xE0; b <= 0xFC; ++b) cp.lead[b] = true;
    }
    return cp;
}

bool IsSeparator(const std::string& c) { return c == "\\" || c == "/"; }

std::string Joined(const std::vector<std::string>& chars) {
    std::string out;
    for (const std::string& c : chars) out += c;
    return out;
}

}  // namespace

const CodePage& CodePage932() {
    static const CodePage cp = MakeCodePage(932);
    return cp;
}

const CodePage& CodePage1252() {
    static const CodePage cp = MakeCodePage(1252);
    return cp;
}

std::string Location::Text() const {
    std::string out = root;
    for (const std::string& piece : pieces) out += "\\" + piece;
    return out;
}

std::vector<std::string> Characters(const std::string& path, const CodePage& cp) {
    std::vector<std::string> chars;
    chars.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(path[i]);
        if (cp.lead[b] && i + 1 < path.size() && path[i + 1] != 0) {
            chars.push_back(path.substr(i, 2));
            ++i;
        } else {
            chars.push_back(path.substr(i, 1));
        }
    }
    return chars;
}

bool IsDeviceName(const std::string& piece) {
    std::string base = piece.substr(0, piece.find('.'));
    while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
    for (char& c : base)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    static const char* const plain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* name : plain)
        if (base == name) return true;
    if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0)) {
        uint8_t digit = static_cast<uint8_t>(base[3]);
        // 0-9, and the superscripts 1, 2, 3 of the ANSI code page.
        return (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    }
    return false;
}

bool HasWildcard(const std::string& piece) { return piece.find_first_of("*?<>\"") != std::string::npos; }

bool HasForbiddenCharacter(const std::string& piece) {
    for (char c : piece)
        if (static_cast<uint8_t>(c) < 0x20 || std::strchr("\"*:<>?|", c)) return true;
    return false;
}

std::string LastPiece(const std::string& path, const CodePage& cp) {
    std::vector<std::string> chars = Characters(path, cp);
    size_t start = 0;
    for (size_t i = 0; i < chars.size(); ++i)
        if (IsSeparator(chars[i])) start = i + 1;
    return Joined(std::vector<std::string>(chars.begin() + static_cast<long>(start), chars.end()));
}

namespace {

// A character of the path: its bytes' offset and count.
struct Char {
    size_t at;
    size_t n;
};

struct Path {
    const std::string& text;
    std::vector<Char> chars;

    bool Is(size_t i, char c) const { return i < chars.size() && chars[i].n == 1 && text[chars[i].at] == c; }
    bool Separator(size_t i) const { return Is(i, '\\') || Is(i, '/'); }
    // Characters [from, to) in upper case (ASCII letters only).
    std::string Upper(size_t from, size_t to) const {
        std::string out;
        for (size_t i = from; i < to; ++i) {
            const Char& c = chars[i];
            char first = text[c.at];
            if (c.n == 1 && first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
            out += first;
            if (c.n == 2) out += text[c.at + 1];
        }
        return out;
    }
    std::string Bytes(size_t from, size_t to) const {
        if (from >= to) return "";
        return text.substr(chars[from].at, chars[to - 1].at + chars[to - 1].n - chars[from].at);
    }
};

// Pieces between separators from character `from` on, empty ones kept, as
// ranges of characters.
std::vector<std::pair<size_t, size_t>> Split(const Path& path, size_t from) {
    std::vector<std::pair<size_t, size_t>> pieces;
    size_t start = from;
    for (size_t i = from; i < path.chars.size(); ++i)
        if (path.Separator(i)) {
            pieces.emplace_back(start, i);
            start = i + 1;
        }
    pieces.emplace_back(start, path.chars.size());
    return pieces;
}

}  // namespace

Location Resolve(const std::string& text, const Machine& machine, const CodePage& cp) {
    Location out;
    Path path{text, {}};
    path.chars.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(text[i]);
        bool pair = cp.lead[b] && i + 1 < text.size() && text[i + 1] != 0;
        // No double-byte code page has a second byte below 0x40.
        if (cp.lead[b] && (!pair || static_cast<uint8_t>(text[i + 1]) < 0x40)) {
            out.why = "a lead byte without a second byte";
            return out;
        }
        path.chars.push_back({i, pair ? 2u : 1u});
        if (pair) ++i;
    }

    std::vector<std::pair<size_t, size_t>> rest;
    size_t skip = 0;   // pieces of `rest` that are the root's
    if (path.Separator(0) && path.Separator(1) && (path.Is(2, '?') || path.Is(2, '.')) && path.Separator(3)) {
        rest = Split(path, 4);
    } else if (path.Separator(0) && path.Is(1, '?') && path.Is(2, '?') && path.Separator(3)) {
        rest = Split(path, 4);
    } else {
        if (path.Separator(0) && path.Separator(1)) {
            rest = Split(path, 2);
            std::string server = path.Upper(rest[0].first, rest[0].second);
            std::string share = rest.size() > 1 ? path.Upper(rest[1].first, rest[1].second) : "";
            out.root = "\\\\" + server + "\\" + share;
            skip = rest.size() > 1 ? 2 : 1;
        } else if (path.Separator(0)) {
            out.root = std::string(1, machine.currentDrive) + ":";
            rest = Split(path, 1);
        } else if (path.chars.size() >= 2 && path.Is(1, ':')) {
            char drive = path.chars[0].n == 1 ? text[0] : 0;
            if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
            if (drive < 'A' || drive > 'Z') {
                out.why = "no drive letter before the colon";
                return out;
            }
            out.root = std::string(1, drive) + ":";
            if (!path.Separator(2)) out.pieces = machine.currentFolder[drive - 'A'];
            rest = Split(path, path.Separator(2) ? 3 : 2);
        } else {
            out.root = std::string(1, machine.currentDrive) + ":";
            out.pieces = machine.currentFolder[machine.currentDrive - 'A'];
            rest = Split(path, 0);
        }
        goto pieces;
    }

    // A namespace prefix ("\\?\", "\\.\", "\??\", with either separator):
    // a drive, "UNC" with server and share, or any other name of the
    // system's namespace, which is a root of its own.
    {
        std::string first = path.Upper(rest[0].first, rest[0].second);
        skip = 1;
        if (first.size() == 2 && first[1] == ':' && first[0] >= 'A' && first[0] <= 'Z') {
            out.root = first;
        } else if (first == "UNC") {
            std::string server = rest.size() > 1 ? path.Upper(rest[1].first, rest[1].second) : "";
            std::string share = rest.size() > 2 ? path.Upper(rest[2].first, rest[2].second) : "";
            out.root = "\\\\" + server + "\\" + share;
            skip = std::min<size_t>(3, rest.size());
        } else {
            out.root = "\\\\.\\" + first;
        }
    }

pieces:
    for (size_t p = skip; p < rest.size(); ++p) {
        size_t from = rest[p].first, to = rest[p].second;
        if (from == to) continue;   // runs of separators count as one
        for (size_t i = from; i < to; ++i)
            if (path.Is(i, ':')) {
                out.why = "a colon after the root";
                return out;
            }
        if (IsDeviceName(path.Bytes(from, to))) {
            out.why = "a device name";
            return out;
        }
        // Trailing dots and blanks are dropped; a piece of dots and blanks
        // alone stays where it is ("." or blanks) or climbs.
        size_t kept = to;
        while (kept > from && (path.Is(kept - 1, '.') || path.Is(kept - 1, ' '))) --kept;
        if (kept == from) {
            size_t dots = 0;
            for (size_t i = from; i < to; ++i) dots += path.Is(i, '.');
            for (size_t up = 1; up < dots && !out.pieces.empty(); ++up) out.pieces.pop_back();
            continue;
        }
        out.pieces.push_back(path.Upper(from, kept));
    }
    out.usable = true;
    return out;
}

bool Within(const Location& outer, const Location& inner, bool strict) {
    if (!outer.usable || !inner.usable || outer.root != inner.root) return false;
    if (inner.pieces.size() < outer.pieces.size() + (strict ? 1 : 0)) return false;
    for (size_t i = 0; i < outer.pieces.size(); ++i)
        if (outer.pieces[i] != inner.pieces[i]) return false;
    return true;
}

}  // namespace winpath
