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
#include "unzip.h"

#include "../startup/startup.h"

namespace {
int IsSeparator(char c) { return c == '\\' || c == '/'; }

uint32_t TextLength(const char* text) {
    uint32_t n = 0;
    while (text[n]) ++n;
    return n;
}

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Room for an unzip folder (260), a separator and the longest name (200).
enum { ComposeBufferSize = 520 };

// The names Windows opens as devices in any folder, whatever extension
// follows: CON, PRN, AUX, NUL, COM0-9 and LPT0-9 (also with the superscript
// digits 1, 2 and 3 of the ANSI code page), and the console's CONIN$ and
// CONOUT$.
const char* const PlainDeviceNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};

int PieceMatches(const char* piece, uint32_t length, const char* word) {
    uint32_t i = 0;
    for (; i < length && word[i]; ++i)
        if (UpperAscii(piece[i]) != word[i]) return 0;
    return i == length && !word[i];
}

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

// A piece of dots and blanks alone with at least two dots is never a name of
// its own: Windows drops the trailing dots and blanks of the last piece, so
// "..." or ".. " there names the folder itself; it drops one dot of a piece
// in the middle, so ".../" becomes "../"; and the Windows 95 family takes
// "..." as two folders up.  A single "." (with or without blanks) only names
// the folder itself and is harmless.
int IsParentPiece(const char* piece, uint32_t length) {
    uint32_t dots = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (piece[i] == '.')
            ++dots;
        else if (piece[i] != ' ')
            return 0;
    }
    return dots >= 2;
}
}  // namespace

// The text after the last separator; the first character is never looked
// at, so "\name" is returned whole.
const char* FileNamePart(const char* path) {
    uint32_t n = TextLength(path);
    for (uint32_t i = n; i > 1; --i)
        if (IsSeparator(path[i - 1])) return path + i;
    return path;
}

void EnsureTrailingSeparator(char* path) {
    uint32_t n = TextLength(path);
    if (n == 0 || !IsSeparator(path[n - 1])) {
        path[n] = '\\';
        path[n + 1] = 0;
    }
}

// A drive root ("C:\"), a doubled backslash and paths of two characters keep
// their backslash.
void StripTrailingBackslash(char* path) {
    uint32_t n = TextLength(path);
    if (n > 2 && path[n - 1] == '\\' && path[n - 2] != '\\' && path[n - 2] != ':')
        path[n - 1] = 0;
}

int NameHasParentPiece(const char* name) {
    const char* piece = name;
    for (const char* at = name;; ++at) {
        if (!*at || IsSeparator(*at)) {
            if (IsParentPiece(piece, static_cast<uint32_t>(at - piece))) return 1;
            if (!*at) return 0;
            piece = at + 1;
        }
    }
}

// startsPath: the name is the whole path (the unzip folder is empty), so a
// leading separator would make it absolute.
int NameIsUnsafe(const char* name, int startsPath) {
    if (startsPath && IsSeparator(name[0])) return 1;
    if (NameHasParentPiece(name)) return 1;
    const char* piece = name;
    for (const char* at = name;; ++at) {
        uint8_t c = static_cast<uint8_t>(*at);
        // A colon never belongs to a name: it selects a drive, or a data
        // stream of the file or folder in front of it.
        if (c == ':') return 1;
        if (!c || IsSeparator(static_cast<char>(c))) {
            if (IsDevicePiece(piece, static_cast<uint32_t>(at - piece))) return 1;
            if (!c) return 0;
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
    for (char* at = path; *at; ++at)
        if (*at == '/') *at = '\\';
    return 1;
}

int IsEntryExcluded(const char* composedPath) {
    uint32_t offset = EntryNameOffset;
    if (offset > TextLength(composedPath)) offset = 0;
    // A file entry with an empty name names no file: its composed path is
    // the unzip folder itself, which would be taken for a folder entry.
    if (!composedPath[offset]) return 1;
    return NameIsUnsafe(composedPath + offset, offset == 0);
}
