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

// Superscript digits, as characters.
enum : uint16_t { SuperscriptOne = 0xB9, SuperscriptTwo = 0xB2, SuperscriptThree = 0xB3 };

// No double-byte code page has a second byte below 0x40, so a lead byte
// before such a byte (or before the end of the name) is no character of the
// code page.  How Windows converts such a pair differs between versions (one
// replacement character, or the lead byte alone and the byte after it as
// itself), so the separator, dot or colon that may follow cannot be judged.
const uint8_t LowestSecondByte = 0x40;

// The names Windows opens as devices in any folder, whatever extension
// follows: CON, PRN, AUX, NUL, COM0-9 and LPT0-9 (also with the superscript
// digits 1, 2 and 3), the console's CONIN$ and CONOUT$, and CLOCK$, a
// device of the Windows 95 family.
const char* const PlainDeviceNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};

int PieceMatches(const char* piece, uint32_t length, const char* word) {
    uint32_t i = 0;
    for (; i < length && word[i]; ++i)
        if (UpperAscii(piece[i]) != word[i]) return 0;
    return i == length && !word[i];
}

// Windows judges a device name on the characters of the piece.  The name
// has converted faithfully (NameIsUnsafe), so its ASCII characters are its
// single bytes and no other character is ASCII: a byte-wise comparison is
// enough, but for the character after COM and LPT, which may be a
// superscript digit, one byte on code page 1252 and two on 949, and a
// letter on 1250 and 1251 whose byte is 1252's superscript.
int IsDevicePiece(const char* piece, uint32_t length) {
    // The device part is what comes before the first dot, without the
    // blanks in front of that dot: "nul .txt" opens NUL too.
    uint32_t base = 0;
    while (base < length && piece[base] != '.') ++base;
    while (base > 0 && piece[base - 1] == ' ') --base;
    for (const char* word : PlainDeviceNames)
        if (PieceMatches(piece, base, word)) return 1;
    if (base > 3 && (PieceMatches(piece, 3, "COM") || PieceMatches(piece, 3, "LPT"))) {
        const char* digit = piece + 3;
        int count = static_cast<int>(NextCharacter(digit) - digit);
        if (base != 3u + count) return 0;
        if (*digit >= '0' && *digit <= '9') return 1;
        uint16_t character;
        return AnsiToWide(digit, count, &character, 1, 0) == 1 &&
               (character == SuperscriptOne || character == SuperscriptTwo || character == SuperscriptThree);
    }
    return 0;
}

// Windows reads a name as the characters that the ANSI code page gives for
// its bytes; every rule here is judged on the bytes, and the two agree only
// when each character stands for exactly its own bytes.  A lead byte
// before a byte that the code page does not take as a second byte (0x5C on
// code page 949) becomes a default character, often '?', a wildcard: the
// name Windows would see is not the one judged.  The system itself is
// asked, by converting the name to characters and back.  Several byte
// pairs may stand for one character (the duplicates of code pages 932 and
// 950): the conversion back gives the other pair, and Windows makes the
// same file of either; such a pair is accepted when the system, asked
// strictly, takes it for a character of the code page.
int ConvertsFaithfully(const char* name) {
    uint32_t length = 0;
    int ascii = 1;
    for (; name[length]; ++length)
        if (static_cast<uint8_t>(name[length]) >= 0x80) ascii = 0;
    if (ascii) return 1;   // the same characters in every ANSI code page
    if (length > EntryNameLimit) return 0;
    uint16_t wide[EntryNameLimit];
    char back[2 * EntryNameLimit];
    int units = AnsiToWide(name, static_cast<int>(length), wide, EntryNameLimit, 0);
    if (units > 0 && WideToAnsi(wide, units, back, sizeof back) == static_cast<int>(length) &&
        !BlocksDiffer(back, name, length))
        return 1;
    for (const char* at = name; *at;) {
        const char* next = NextCharacter(at);
        int count = static_cast<int>(next - at);
        uint16_t character;
        char again[2];
        if (AnsiToWide(at, count, &character, 1, 0) != 1) return 0;
        int got = WideToAnsi(&character, 1, again, sizeof again);
        if (got != count || BlocksDiffer(again, at, static_cast<uint32_t>(count))) {
            if (count != 2 || got != 2 || AnsiToWide(at, 2, &character, 1, 1) != 1) return 0;
        }
        at = next;
    }
    return 1;
}

// The piece's end: a separator or the end of the text.
int EndsPiece(char c) { return !c || IsSeparator(c); }

// A piece of dots and blanks alone is never a name of its own: Windows
// drops the trailing dots and blanks of the last piece, so "." or "..." or
// ".. " there names the folder it stands in; it drops one dot of a piece in
// the middle, so ".../" becomes "../"; and the Windows 95 family takes
// "..." as two folders up.  The answer is the number of dots of the piece
// that starts at `piece`, or -1 when it holds anything else.  With two dots
// or more it leads out of its folder; a single "." (with or without blanks)
// in the middle only names the folder itself and is harmless.  The scan
// stops at the first byte that is neither, so it never reads the second
// byte of a character.
int DotsOfBareDotPiece(const char* piece) {
    int dots = 0;
    for (; !EndsPiece(*piece); ++piece) {
        if (*piece == '.')
            ++dots;
        else if (*piece != ' ')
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

// Windows resolves "." and ".." pieces by the text alone (GetFullPathName's
// rules): "." names the folder it stands in, ".." climbs over the piece
// before it.  Every piece of dots and blanks is read as the exclusion rule
// reads it, the reading that leads furthest where Windows versions differ:
// n >= 2 dots climb n - 1 folders (the Windows 95 family takes "..." as two
// up, NT may keep it as a name), one dot or blanks alone stay.  So a piece
// that may be climbed back over is never taken for a folder on the way;
// where Windows reads the dots as a name instead, the next folder cannot
// be made and the run ends with the folder's message, never outside.
// After "\\?\" and "\??\" (verbatim) nothing is normalised: "." and ".."
// are names there, which the file system refuses; longer pieces of dots
// and blanks are read as elsewhere.
int NamesFolderOnTheWay(const char* piece, int verbatim) {
    int depth = 0;
    do {
        int dots = DotsOfBareDotPiece(piece);
        if (dots < 0 || (verbatim && dots > 0 && dots <= 2 && EndsPiece(piece[dots])))
            ++depth;
        else if (dots > 1)
            depth -= dots - 1;
        if (depth <= 0) return 0;
        piece = PassPiece(piece);
    } while (*piece);
    return 1;
}

uint32_t PathRootLength(const char* path, int* lacking, int* verbatim) {
    const char* at = path;
    int pieces;         // pieces of the root after its prefix
    char prefix = 0;    // '?' after "\\?\" or "\??\", '.' after "\\.\"
    if (IsSeparator(at[0]) && IsSeparator(at[1])) {
        // A UNC path: server and share.  "\\?\" and "\\.\" lead into the
        // system's namespaces instead, like "\??\" below.
        at += 2;
        pieces = 2;
        if ((at[0] == '?' || at[0] == '.') && IsSeparator(at[1])) {
            prefix = at[0];
            at += 2;
            pieces = 1;
        }
    } else if (IsSeparator(at[0]) && at[1] == '?' && at[2] == '?' && IsSeparator(at[3])) {
        prefix = '?';
        at += 4;
        pieces = 1;
    } else if (IsSeparator(at[0])) {
        return 1;
    } else if (at[0] && at[1] == ':') {
        return IsSeparator(at[2]) ? 3 : 2;
    } else {
        return 0;
    }
    if (verbatim) *verbatim = prefix == '?';
    // In a namespace the first piece is a drive, a device, or "UNC" followed
    // by server and share.  An empty piece is a missing one: Windows
    // collapses a run of separators there, so in "\\server\\x" the piece
    // after the run, x, would be taken for the share.  After "\\.\" Windows
    // normalises with "\\.\" alone as the root, so ".." climbs over the
    // drive, "UNC", server and share too ("\\.\C:\..\D:\x" is D:\x, and
    // "\\.\C:\.." is "\\.\" alone): the root is made of the pieces that
    // stay on the way, wherever they stand.
    int mayBeUnc = pieces == 1;   // the next piece is a namespace's first: it may be "UNC"
    while (pieces) {
        if (prefix == '.' && !EndsPiece(*at) && !NamesFolderOnTheWay(at, 0)) {
            at = PassPiece(at);
            continue;
        }
        if (EndsPiece(*at) && lacking) *lacking = 1;
        if (mayBeUnc && PieceMatches(at, 3, "UNC") && IsSeparator(at[3])) pieces = 3;
        mayBeUnc = 0;
        --pieces;
        at = PassPiece(at);
    }
    return static_cast<uint32_t>(at - path);
}

int NameIsUnsafe(const char* name) {
    if (!ConvertsFaithfully(name)) return 1;
    const char* piece = name;
    for (const char* at = name;; at = NextCharacter(at)) {
        uint8_t c = static_cast<uint8_t>(*at);
        if (IsLeadByte(c) && static_cast<uint8_t>(at[1]) < LowestSecondByte) return 1;
        // A colon never belongs to a name: it selects a drive, or a data
        // stream of the file or folder in front of it.
        if (c == ':') return 1;
        if (!c || IsSeparator(static_cast<char>(c))) {
            if (DotsOfBareDotPiece(piece) >= 2 || IsDevicePiece(piece, static_cast<uint32_t>(at - piece)))
                return 1;
            if (!c) return 0;
            piece = at + 1;
        }
    }
}

// Windows drops the trailing dots and blanks of a path's last piece, so a
// name whose last piece is nothing else (or nothing at all) names the
// folder it stands in, never a file: Windows would open that folder,
// or a file of the folder's name, in its place.
int NamesNoFile(const char* name) {
    const char* last = name;
    for (const char* at = name; *at; at = NextCharacter(at))
        if (IsSeparator(*at)) last = at + 1;
    return DotsOfBareDotPiece(last) >= 0;
}

// EntryPath holds the name as read.  The output path is composed in a
// buffer that holds any folder and name, and the entry is judged there
// before anything about the path can stop the run: an entry the rules pass
// over is passed over whatever its length.  Only then does a path that
// would not fit into EntryPath stop the run, as a name too long for Windows
// does.  The answer is 0 for an entry to pass over; EntryPath then keeps
// the name.  EntryNameOffset marks where the name starts in the path.
int ComposeOutputPath() {
    char* name = CurrentEntry.EntryPath;
    char work[ComposeBufferSize];
    uint32_t n = 0;
    int lacking = 0;
    if (UnzipFolder[0]) {
        n = TextLength(UnzipFolder);
        BlockCopy(work, UnzipFolder, n + 1);
        EnsureTrailingSeparator(work);
        n = TextLength(work);
        PathRootLength(work, &lacking, nullptr);
        if (IsSeparator(name[0])) ++name;
    }
    uint32_t nameLength = TextLength(name);
    BlockCopy(work + n, name, nameLength + 1);
    EntryNameOffset = n;
    for (char* at = work; *at; at = const_cast<char*>(NextCharacter(at)))
        if (*at == '/') *at = '\\';

    if (NameIsUnsafe(work + n)) return 0;
    // An unzip folder that stops short of its own root ("\\server" without
    // its share, "\\?\") would take the rest of the root from the name: no
    // entry can be written under it, which is the folder's failure, not the
    // entry's.  It ends the run as a share that does not exist would.
    if (lacking) FolderCannotHoldEntry(work, n, EndsInSeparator(CurrentEntry.EntryPath));
    // Nor may a name supply any part of a root of its own: after an unzip
    // folder of "\" a name "\server\share" would make a UNC path of it,
    // and "??\" the NT namespace.  With an empty unzip folder the name is
    // the whole path, so any root (a drive, a leading separator) is its own.
    if (PathRootLength(work, nullptr, nullptr) > n) return 0;

    if (n + nameLength >= EntryPathSize) FatalError(MessageTableEntry(MsgNameTooLong));
    BlockCopy(CurrentEntry.EntryPath, work, n + nameLength + 1);
    return 1;
}
