// Output paths: where an entry's name lands under the unzip folder, and which
// names are kept out.
//
// An entry's name is taken as stored, with '/' and '\' alike as separators.
// The output path is the unzip folder, one separator and the name with one
// leading separator dropped.  Windows itself rewrites some path pieces before
// it opens anything (it drops trailing dots and blanks, gives a meaning to a
// colon, a leading "\\" and the device names), so a name is passed over
// whenever one of its pieces could end up anywhere but in a folder or file of
// that name under the unzip folder.
//
// Names and paths are scanned character by character (NextCharacter): on a
// double-byte code page the second byte of a character may be 0x5C, which
// is no separator there.
#include "unzip.h"

#include "../startup/startup.h"

namespace {
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Room for an unzip folder (260), a separator and the longest name (200).
enum { ComposeBufferSize = 520 };

// No double-byte code page has a second byte below 0x40, so a lead byte
// before such a byte (or before the end of the name) is no character of the
// code page.  How Windows converts such a pair differs between versions (one
// replacement character, or the lead byte alone and the byte after it as
// itself), so the separator, dot or colon that may follow cannot be judged.
const uint8_t LowestSecondByte = 0x40;

// The names Windows opens as devices in any folder, whatever extension
// follows: CON, PRN, AUX, NUL, COM0-9 and LPT0-9 (also with the superscript
// digits 1, 2 and 3 of the ANSI code page), the console's CONIN$ and
// CONOUT$, and CLOCK$, a device of the Windows 95 family.
const char* const PlainDeviceNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};

int PieceMatches(const char* piece, uint32_t length, const char* word) {
    uint32_t i = 0;
    for (; i < length && word[i]; ++i)
        if (UpperAscii(piece[i]) != word[i]) return 0;
    return i == length && !word[i];
}

// Device names are plain ASCII, and a piece that starts with a lead byte
// never matches one: the byte-wise comparison below is enough.
int IsDevicePiece(const char* piece, uint32_t length) {
    // The device part is what comes before the first dot, without the
    // blanks in front of that dot: "nul .txt" opens NUL too.
    uint32_t base = 0;
    while (base < length && piece[base] != '.') ++base;
    while (base > 0 && piece[base - 1] == ' ') --base;
    for (const char* word : PlainDeviceNames)
        if (PieceMatches(piece, base, word)) return 1;
    if (base == 4 && (PieceMatches(piece, 3, "COM") || PieceMatches(piece, 3, "LPT"))) {
        uint8_t digit = static_cast<uint8_t>(piece[3]);
        if ((digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3)
            return 1;
    }
    return 0;
}

// A piece of dots and blanks alone is never a name of its own: Windows
// drops the trailing dots and blanks of the last piece, so "." or "..." or
// ".. " there names the folder it stands in; it drops one dot of a piece in
// the middle, so ".../" becomes "../"; and the Windows 95 family takes
// "..." as two folders up.  The answer is the number of dots, or -1 when the
// piece holds anything else.  With two dots or more it leads out of its
// folder; a single "." (with or without blanks) in the middle only names
// the folder itself and is harmless.
int DotsOfBareDotPiece(const char* piece, uint32_t length) {
    int dots = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (piece[i] == '.')
            ++dots;
        else if (piece[i] != ' ')
            return -1;
    }
    return dots;
}

// Past the piece that starts at `at` and the separator behind it.
const char* PassPiece(const char* at) {
    while (*at && !IsSeparator(*at)) at = NextCharacter(at);
    return *at ? at + 1 : at;
}
}  // namespace

const char* NextCharacter(const char* at) {
    if (!*at) return at;
    return (IsLeadByte(static_cast<uint8_t>(*at)) && at[1]) ? at + 2 : at + 1;
}

uint32_t TextLength(const char* text) {
    uint32_t n = 0;
    while (text[n]) ++n;
    return n;
}

int IsSeparator(char c) { return c == '\\' || c == '/'; }

uint32_t WholeCharactersWithin(const char* text, int room) {
    const char* end = text;
    while (*end) {
        const char* next = NextCharacter(end);
        if (next - text > room) break;
        end = next;
    }
    return static_cast<uint32_t>(end - text);
}

int EndsInSeparator(const char* path) {
    const char* last = path;
    for (const char* at = path; *at; at = NextCharacter(at)) last = at;
    return IsSeparator(*last);
}

// The text after the last separator; the first character is never looked
// at, so "\name" is returned whole.
const char* FileNamePart(const char* path) {
    const char* part = path;
    for (const char* at = NextCharacter(path); *at; at = NextCharacter(at))
        if (IsSeparator(*at)) part = at + 1;
    return part;
}

void EnsureTrailingSeparator(char* path) {
    if (!EndsInSeparator(path)) {
        uint32_t n = TextLength(path);
        path[n] = '\\';
        path[n + 1] = 0;
    }
}

// A drive root ("C:\"), a doubled backslash and paths of two characters keep
// their backslash.
void StripTrailingBackslash(char* path) {
    char* before = nullptr;
    char* last = path;
    for (char* at = path; *at; at = const_cast<char*>(NextCharacter(at))) {
        before = last;
        last = at;
    }
    if (TextLength(path) > 2 && *last == '\\' && *before != '\\' && *before != ':') *last = 0;
}

uint32_t PathRootLength(const char* path) {
    const char* at = path;
    int pieces;   // pieces of the root after its prefix
    if (IsSeparator(at[0]) && IsSeparator(at[1])) {
        // A UNC path: server and share.  "\\?\" and "\\.\" lead into the
        // system's namespaces instead, like "\??\" below.
        at += 2;
        pieces = 2;
        if ((at[0] == '?' || at[0] == '.') && IsSeparator(at[1])) {
            at += 2;
            pieces = 1;
        }
    } else if (IsSeparator(at[0]) && at[1] == '?' && at[2] == '?' && IsSeparator(at[3])) {
        at += 4;
        pieces = 1;
    } else if (IsSeparator(at[0])) {
        return 1;
    } else if (at[0] && at[1] == ':') {
        return IsSeparator(at[2]) ? 3 : 2;
    } else {
        return 0;
    }
    // In a namespace the first piece is a drive, a device, or "UNC" followed
    // by server and share.
    if (pieces == 1 && PieceMatches(at, 3, "UNC") && IsSeparator(at[3])) pieces = 3;
    while (pieces--) at = PassPiece(at);
    return static_cast<uint32_t>(at - path);
}

int NameIsUnsafe(const char* name) {
    const char* piece = name;
    for (const char* at = name;; at = NextCharacter(at)) {
        uint8_t c = static_cast<uint8_t>(*at);
        if (IsLeadByte(c) && static_cast<uint8_t>(at[1]) < LowestSecondByte) return 1;
        // A colon never belongs to a name: it selects a drive, or a data
        // stream of the file or folder in front of it.
        if (c == ':') return 1;
        if (!c || IsSeparator(static_cast<char>(c))) {
            uint32_t length = static_cast<uint32_t>(at - piece);
            int dots = DotsOfBareDotPiece(piece, length);
            if (dots >= 2 || IsDevicePiece(piece, length)) return 1;
            // A file's last piece of dots and blanks alone names the folder
            // it stands in, not a file: Windows would open that folder, or a
            // file of the folder's name, in its place.  (A folder entry's
            // name ends in a separator: its last piece is empty.)
            if (!c) return length > 0 && dots >= 0;
            piece = at + 1;
        }
    }
}

// EntryPath holds the name as read; it becomes the output path, and
// EntryNameOffset marks where the name starts in it.  A path that would not
// fit into EntryPath stops the run, as a name too long for Windows does.
int ComposeOutputPath() {
    char* path = CurrentEntry.EntryPath;
    if (UnzipFolder[0]) {
        char work[ComposeBufferSize];
        uint32_t n = TextLength(UnzipFolder);
        BlockCopy(work, UnzipFolder, n + 1);
        EnsureTrailingSeparator(work);
        n = TextLength(work);
        const char* name = path + (IsSeparator(path[0]) ? 1 : 0);
        uint32_t nameLength = TextLength(name);
        if (n + nameLength >= EntryPathSize) FatalError(MessageTableEntry(MsgNameTooLong));
        BlockCopy(work + n, name, nameLength + 1);
        BlockCopy(path, work, n + nameLength + 1);
        EntryNameOffset = n;
    } else {
        EntryNameOffset = 0;
    }
    for (char* at = path; *at; at = const_cast<char*>(NextCharacter(at)))
        if (*at == '/') *at = '\\';
    return 1;
}

// The name must not reach into the root of the path: after an unzip folder
// of "\" a name "\server\share" would make a UNC path of it, and "??\" the
// NT namespace.  With an empty unzip folder the name is the whole path, so
// any root (a drive, a leading separator) is its own.
int IsEntryExcluded(const char* composedPath) {
    uint32_t offset = EntryNameOffset;
    if (offset > TextLength(composedPath)) offset = 0;
    if (PathRootLength(composedPath) > offset) return 1;
    return NameIsUnsafe(composedPath + offset);
}
