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

std::string Upper(const std::vector<std::string>& chars, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i) {
        if (chars[i].size() == 1 && chars[i][0] >= 'a' && chars[i][0] <= 'z')
            out += static_cast<char>(chars[i][0] - 'a' + 'A');
        else
            out += chars[i];
    }
    return out;
}

// Pieces between separators, empty ones kept; each piece as characters.
std::vector<std::vector<std::string>> SplitRaw(const std::vector<std::string>& chars, size_t from) {
    std::vector<std::vector<std::string>> pieces(1);
    for (size_t i = from; i < chars.size(); ++i) {
        if (IsSeparator(chars[i]))
            pieces.emplace_back();
        else
            pieces.back().push_back(chars[i]);
    }
    return pieces;
}

std::string Joined(const std::vector<std::string>& chars) {
    std::string out;
    for (const std::string& c : chars) out += c;
    return out;
}

std::string UpperPiece(const std::vector<std::string>& chars) { return Upper(chars, 0, chars.size()); }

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

Location Resolve(const std::string& path, const Machine& machine, const CodePage& cp) {
    Location out;
    std::vector<std::string> chars = Characters(path, cp);
    for (const std::string& c : chars) {
        uint8_t first = static_cast<uint8_t>(c[0]);
        // No double-byte code page has a second byte below 0x40.
        if ((c.size() == 2 && static_cast<uint8_t>(c[1]) < 0x40) || (c.size() == 1 && cp.lead[first])) {
            out.why = "a lead byte without a second byte";
            return out;
        }
    }
    auto sep = [&](size_t i) { return i < chars.size() && IsSeparator(chars[i]); };
    auto is = [&](size_t i, const char* text) { return i < chars.size() && chars[i] == text; };

    std::vector<std::vector<std::string>> rest;
    if (sep(0) && sep(1) && (is(2, "?") || is(2, ".")) && sep(3)) {
        rest = SplitRaw(chars, 4);
    } else if (sep(0) && is(1, "?") && is(2, "?") && sep(3)) {
        rest = SplitRaw(chars, 4);
    } else if (sep(0) && sep(1)) {
        rest = SplitRaw(chars, 2);
        std::string server = UpperPiece(rest[0]);
        std::string share = rest.size() > 1 ? UpperPiece(rest[1]) : "";
        out.root = "\\\\" + server + "\\" + share;
        rest.erase(rest.begin(), rest.begin() + (rest.size() > 1 ? 2 : 1));
        goto pieces;
    } else if (sep(0)) {
        out.root = std::string(1, machine.currentDrive) + ":";
        rest = SplitRaw(chars, 1);
        goto pieces;
    } else if (chars.size() >= 2 && chars[1] == ":") {
        char drive = chars[0].size() == 1 ? chars[0][0] : 0;
        if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
        if (drive < 'A' || drive > 'Z') {
            out.why = "no drive letter before the colon";
            return out;
        }
        out.root = std::string(1, drive) + ":";
        if (!sep(2)) out.pieces = machine.currentFolder[drive - 'A'];
        rest = SplitRaw(chars, sep(2) ? 3 : 2);
        goto pieces;
    } else {
        out.root = std::string(1, machine.currentDrive) + ":";
        out.pieces = machine.currentFolder[machine.currentDrive - 'A'];
        rest = SplitRaw(chars, 0);
        goto pieces;
    }

    // A namespace prefix ("\\?\", "\\.\", "\??\", with either separator):
    // a drive, "UNC" with server and share, or any other name of the
    // system's namespace, which is a root of its own.
    {
        std::string first = UpperPiece(rest[0]);
        if (first.size() == 2 && first[1] == ':' && first[0] >= 'A' && first[0] <= 'Z') {
            out.root = first;
            rest.erase(rest.begin());
        } else if (first == "UNC") {
            std::string server = rest.size() > 1 ? UpperPiece(rest[1]) : "";
            std::string share = rest.size() > 2 ? UpperPiece(rest[2]) : "";
            out.root = "\\\\" + server + "\\" + share;
            rest.erase(rest.begin(), rest.begin() + static_cast<long>(std::min<size_t>(3, rest.size())));
        } else {
            out.root = "\\\\.\\" + first;
            rest.erase(rest.begin());
        }
    }

pieces:
    for (const std::vector<std::string>& piece : rest) {
        if (piece.empty()) continue;   // runs of separators count as one
        std::string text = Joined(piece);
        for (const std::string& c : piece)
            if (c == ":") {
                out.why = "a colon after the root";
                return out;
            }
        if (IsDeviceName(text)) {
            out.why = "a device name";
            return out;
        }
        // Trailing dots and blanks are dropped; a piece of dots and blanks
        // alone stays where it is ("." or blanks) or climbs.
        size_t kept = piece.size();
        while (kept > 0 && (piece[kept - 1] == "." || piece[kept - 1] == " ")) --kept;
        if (kept == 0) {
            size_t dots = 0;
            for (const std::string& c : piece) dots += c == ".";
            for (size_t up = 1; up < dots && !out.pieces.empty(); ++up) out.pieces.pop_back();
            continue;
        }
        out.pieces.push_back(Upper(piece, 0, kept));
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
