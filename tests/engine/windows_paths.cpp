#include "windows_paths.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "code_page_tables.h"

namespace winpath {

namespace {

bool IsSeparator(const std::string& c) { return c == "\\" || c == "/"; }

CodePage MakeCodePage(const CodePageTable& table) {
    CodePage cp;
    cp.number = table.number;
    for (int b = 0; b < 256; ++b)
        cp.lead[b] = (table.leadFirst && b >= table.leadFirst && b <= table.leadLast) ||
                     (table.leadFirst2 && b >= table.leadFirst2 && b <= table.leadLast2);
    bool doubleByte = table.pairs != nullptr;
    if (doubleByte) {
        cp.pair.assign(65536, 0);
        size_t row = 0;
        for (int lead = 0; lead < 256; ++lead) {
            if (!cp.lead[lead]) continue;
            for (int second = 1; second < 256; ++second) {
                uint16_t c = table.pairs[row * 256 + second];
                cp.pair[lead * 256 + second] = c;
                if (c) cp.back.emplace(c, std::string{static_cast<char>(lead), static_cast<char>(second)});
            }
            ++row;
        }
        // Windows' own replacement on Japanese systems is the middle dot.
        cp.defaultCharacter = cp.number == 932 ? 0x30FB : '?';
    }
    // Windows gives every byte a character: one the code page leaves out
    // becomes the C1 control of its number on a single-byte code page, and
    // a private-use character that no pair uses on a double-byte one.
    uint16_t spare = 0xE000;
    for (int b = 1; b < 256; ++b) {
        if (cp.lead[b] || !table.single[b]) continue;
        cp.single[b] = table.single[b];
        cp.back.emplace(table.single[b], std::string(1, static_cast<char>(b)));
    }
    for (int b = 1; b < 256; ++b) {
        if (cp.lead[b] || table.single[b]) continue;
        uint16_t c = static_cast<uint16_t>(b);
        if (doubleByte) {
            while (cp.back.count(spare)) ++spare;
            c = spare;
        }
        cp.single[b] = c;
        cp.outside[b] = true;
        cp.back.emplace(c, std::string(1, static_cast<char>(b)));
    }
    for (int i = 0; i < table.preferredCount; ++i) {
        uint16_t c = table.preferred[2 * i], bytes = table.preferred[2 * i + 1];
        if (!c) continue;
        cp.back[c] = bytes > 0xFF ? std::string{static_cast<char>(bytes >> 8), static_cast<char>(bytes & 0xFF)}
                                  : std::string(1, static_cast<char>(bytes));
    }
    return cp;
}

}  // namespace

const std::vector<int>& ModelledCodePages() {
    static const std::vector<int> numbers = {1252, 1250, 1251, 932, 936, 949, 950};
    return numbers;
}

const CodePage& CodePageNumbered(int number) {
    static std::map<int, CodePage> made;
    auto found = made.find(number);
    if (found != made.end()) return found->second;
    for (int i = 0; i < CodePageTableCount; ++i)
        if (CodePageTables[i].number == number) return made.emplace(number, MakeCodePage(CodePageTables[i])).first->second;
    throw std::logic_error("code page not modelled: " + std::to_string(number));
}

Wide ToWide(const std::string& bytes, const CodePage& cp) {
    Wide out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(bytes[i]);
        if (!cp.lead[b]) {
            out.text += b ? static_cast<char16_t>(cp.single[b]) : u'\0';
            if (cp.outside[b] && !cp.pair.empty()) out.strict = false;
            continue;
        }
        uint16_t c = 0;
        if (i + 1 < bytes.size() && bytes[i + 1] != 0) c = cp.pair[b * 256 + static_cast<uint8_t>(bytes[++i])];
        if (!c) {
            c = cp.defaultCharacter;
            out.strict = false;
            out.substituted = true;
        }
        out.text += static_cast<char16_t>(c);
    }
    return out;
}

std::string ToAnsi(const std::u16string& wide, const CodePage& cp) {
    std::string out;
    for (char16_t c : wide) {
        auto found = cp.back.find(static_cast<uint16_t>(c));
        out += c == 0 ? std::string(1, '\0') : found != cp.back.end() ? found->second : std::string("?");
    }
    return out;
}

std::string Utf8(const std::u16string& wide) {
    std::string out;
    for (char16_t c : wide) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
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

bool IsDeviceName(const std::u16string& piece) {
    std::u16string base = piece.substr(0, piece.find(u'.'));
    while (!base.empty() && (base.back() == u' ' || base.back() == u'.')) base.pop_back();
    std::string upper;
    for (char16_t c : base) {
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        // Superscripts 1, 2 and 3 count as digits after COM and LPT.
        upper += (c < 0x80 || c == 0xB9 || c == 0xB2 || c == 0xB3) ? static_cast<char>(c) : '\x7F';
    }
    static const char* const plain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* name : plain)
        if (upper == name) return true;
    if (upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0)) {
        uint8_t digit = static_cast<uint8_t>(upper[3]);
        return (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    }
    return false;
}

bool HasWildcard(const std::u16string& piece) { return piece.find_first_of(u"*?<>\"") != std::u16string::npos; }

bool HasForbiddenCharacter(const std::u16string& piece) {
    for (char16_t c : piece)
        if (c < 0x20 || (c < 0x80 && std::strchr("\"*:<>?|", static_cast<char>(c)))) return true;
    return false;
}

std::u16string LastPiece(const std::string& path, const CodePage& cp) {
    std::u16string wide = ToWide(path, cp).text;
    size_t start = wide.find_last_of(u"\\/");
    // "C:name" is the name in the current folder of drive C.
    if (start == std::u16string::npos) return wide.size() >= 2 && wide[1] == u':' ? wide.substr(2) : wide;
    return wide.substr(start + 1);
}

namespace {

// The path as the characters Windows reads.
struct Path {
    std::u16string chars;

    bool Is(size_t i, char c) const { return i < chars.size() && chars[i] == static_cast<char16_t>(c); }
    bool Separator(size_t i) const { return Is(i, '\\') || Is(i, '/'); }
    // Characters [from, to) in UTF-8, ASCII letters in upper case.
    std::string Upper(size_t from, size_t to) const {
        std::u16string out = chars.substr(from, to - from);
        for (char16_t& c : out)
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        return Utf8(out);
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

// "\\SERVER\SHARE" from the pieces from `first` on.  Windows collapses a
// run of separators in front of the server and the share, so an empty piece
// never is one: in "\\srv\\x" the share is x.  `skip` becomes the number
// of pieces the root takes.  A missing server or share stays empty.
std::string UncRoot(const Path& path, const std::vector<std::pair<size_t, size_t>>& pieces, size_t first,
                    size_t* skip) {
    std::string root = "\\\\";
    size_t p = first;
    for (int taken = 0; taken < 2; ++taken) {
        while (p < pieces.size() && pieces[p].first == pieces[p].second) ++p;
        if (taken) root += "\\";
        if (p < pieces.size()) {
            root += path.Upper(pieces[p].first, pieces[p].second);
            ++p;
        }
    }
    *skip = p;
    return root;
}

}  // namespace

Location Resolve(const std::string& text, const Machine& machine, const CodePage& cp) {
    Location out;
    Wide wide = ToWide(text, cp);
    if (wide.substituted) {
        out.why = "bytes that are no character of the code page";
        return out;
    }
    Path path{wide.text};

    // How the pieces behind the root are normalised.  GetFullPathName's
    // rules: "." names the folder it stands in and ".." climbs, never above
    // the root.
    // The file functions hand a path led by "\\?\" or "\??\" to the system
    // as written, so there a "." or ".." piece stays a piece, a name that
    // the file system refuses.  After "\\.\" the rules hold with "\\.\"
    // alone as the root: ".." may climb over the drive, server or share, and
    // a drive left without its separator ("\\.\C:\.") is the volume itself.
    enum { Normalised, Verbatim, DeviceRooted } kind = Normalised;
    std::vector<std::pair<size_t, size_t>> rest;
    size_t skip = 0;   // pieces of `rest` that are the root's
    if (path.Separator(0) && path.Separator(1) && (path.Is(2, '?') || path.Is(2, '.')) && path.Separator(3)) {
        kind = path.Is(2, '?') ? Verbatim : DeviceRooted;
        rest = Split(path, 4);
    } else if (path.Separator(0) && path.Is(1, '?') && path.Is(2, '?') && path.Separator(3)) {
        kind = Verbatim;
        rest = Split(path, 4);
    } else {
        if (path.Separator(0) && path.Separator(1)) {
            rest = Split(path, 2);
            out.root = UncRoot(path, rest, 0, &skip);
            out.rootEnd = rest[skip - 1].second;
        } else if (path.Separator(0)) {
            out.root = std::string(1, machine.currentDrive) + ":";
            out.rootEnd = 1;
            rest = Split(path, 1);
        } else if (path.chars.size() >= 2 && path.Is(1, ':')) {
            char16_t first = path.chars[0];
            char drive = first < 0x80 ? static_cast<char>(first) : 0;
            if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
            if (drive < 'A' || drive > 'Z') {
                out.why = "no drive letter before the colon";
                return out;
            }
            out.root = std::string(1, drive) + ":";
            if (!path.Separator(2)) out.pieces = machine.currentFolder[drive - 'A'];
            out.rootEnd = path.Separator(2) ? 3 : 2;
            rest = Split(path, out.rootEnd);
        } else {
            out.root = std::string(1, machine.currentDrive) + ":";
            out.pieces = machine.currentFolder[machine.currentDrive - 'A'];
            rest = Split(path, 0);
        }
        goto pieces;
    }

    // A namespace prefix ("\\?\", "\??\", with either separator): a
    // drive, "UNC" with server and share, or any other name of the
    // system's namespace, which is a root of its own.  After "\\.\" the
    // same, but read from the pieces as normalised below.
    if (kind == Verbatim) {
        std::string first = path.Upper(rest[0].first, rest[0].second);
        skip = 1;
        if (first.size() == 2 && first[1] == ':' && first[0] >= 'A' && first[0] <= 'Z') {
            out.root = first;
        } else if (first == "UNC") {
            out.root = UncRoot(path, rest, 1, &skip);
        } else {
            out.root = "\\\\.\\" + first;
        }
        out.rootEnd = rest[skip - 1].second;
    }

pieces:
    // Where each piece of out.pieces ends in the text; after "\\.\" the
    // root's pieces are among them until the end.
    std::vector<size_t> ends(out.pieces.size(), out.rootEnd);
    // After "\\.\" the pieces of the root: 1, or 3 behind "UNC".
    auto rootPieces = [&]() -> size_t { return out.pieces.empty() ? 1 : out.pieces[0] == "UNC" ? 3 : 1; };
    for (size_t p = skip; p < rest.size(); ++p) {
        size_t from = rest[p].first, to = rest[p].second;
        if (from == to) continue;   // runs of separators count as one
        // A piece of the root (after "\\.\": a drive, a device, "UNC",
        // a server or a share) may hold what a name may not.
        if (kind != DeviceRooted || out.pieces.size() >= rootPieces()) {
            for (size_t i = from; i < to; ++i)
                if (path.Is(i, ':')) {
                    out.why = "a colon after the root";
                    return out;
                }
            if (IsDeviceName(path.chars.substr(from, to - from))) {
                out.why = "a device name";
                return out;
            }
        }
        if (kind == Verbatim && to - from <= 2 && path.Is(from, '.') && path.Is(to - 1, '.')) {
            out.pieces.push_back(path.Upper(from, to));
            ends.push_back(to);
            continue;
        }
        // Trailing dots and blanks are dropped; a piece of dots and blanks
        // alone stays where it is ("." or blanks) or climbs, never above the
        // root (after "\\.\", "\\.\" alone).
        size_t kept = to;
        while (kept > from && (path.Is(kept - 1, '.') || path.Is(kept - 1, ' '))) --kept;
        if (kept == from) {
            size_t dots = 0;
            for (size_t i = from; i < to; ++i) dots += path.Is(i, '.');
            for (size_t up = 1; up < dots && !out.pieces.empty(); ++up) {
                out.pieces.pop_back();
                ends.pop_back();
            }
            continue;
        }
        out.pieces.push_back(path.Upper(from, kept));
        ends.push_back(to);
    }
    if (kind == DeviceRooted) {
        // The root as the normalised pieces give it.  Where they run out
        // before it is whole ("\\.\C:\.." is "\\.\" alone, "\\.\UNC\srv" a
        // server without its share), or where a drive is left without its
        // separator ("\\.\C:\." is the volume), the whole text is read as
        // the root or a part of it.
        size_t count = rootPieces();
        const std::string first = out.pieces.empty() ? "" : out.pieces[0];
        if (first.size() == 2 && first[1] == ':' && first[0] >= 'A' && first[0] <= 'Z') {
            out.root = first;
        } else if (first == "UNC") {
            out.root = "\\\\" + (out.pieces.size() > 1 ? out.pieces[1] : "") + "\\" +
                       (out.pieces.size() > 2 ? out.pieces[2] : "");
        } else {
            out.root = "\\\\.\\" + first;
        }
        bool whole = out.pieces.size() >= count;
        out.rootEnd = whole ? ends[count - 1] : path.chars.size();
        out.pieces.erase(out.pieces.begin(), out.pieces.begin() + std::min(count, out.pieces.size()));
        if (out.root.size() == 2 && out.pieces.empty() && !path.Separator(path.chars.size() - 1)) {
            out.rootEnd = path.chars.size();
            out.why = "a volume, not its root folder";
            return out;
        }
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
