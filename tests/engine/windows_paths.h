// A conservative model of how Windows resolves an ANSI path, written from
// the rules of Win32 path names (not from the extractor's code), to judge
// where a path the extractor uses really leads.
//
// Windows first converts the ANSI text to characters with the ANSI code
// page, and applies every rule to those characters: so does the model, with
// each code page's tables read from the C library's iconv (make_code_pages).
//
// Conservative means: where Windows versions differ, the model takes the
// reading that leads further away.  A piece of dots and blanks with n >= 2
// dots climbs n - 1 folders (the Windows 95 family reads "..." as two up),
// device names count in every piece (not only the last, as on NT), a colon
// after the drive makes the path unusable (a stream, or a drive in the
// middle), '/' is a separator even after "\\?\" (where "." and ".." stay
// pieces, as nothing normalises them away, but other dots and blanks are
// read as elsewhere), and a byte sequence that is no character of the code
// page (which Windows replaces by a default character, or splits,
// depending on its version) makes the path unusable.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace winpath {

// An ANSI code page: its lead bytes and characters.
struct CodePage {
    int number = 0;
    bool lead[256] = {};
    uint16_t single[256] = {};          // the character of each byte that is no lead byte
    bool outside[256] = {};             // a byte the code page leaves out, given a character all the same
    std::vector<uint16_t> pair;         // [lead * 256 + second byte]; 0: no character
    uint16_t defaultCharacter = '?';    // what stands for a sequence that is no character
    std::map<uint16_t, std::string> back;   // each character's bytes when converted back
};
// 1252, 1250, 1251 (single-byte), 932, 936, 949, 950 (double-byte).
const CodePage& CodePageNumbered(int number);
const std::vector<int>& ModelledCodePages();
inline const CodePage& CodePage932() { return CodePageNumbered(932); }
inline const CodePage& CodePage1252() { return CodePageNumbered(1252); }

// MultiByteToWideChar on the code page: a character is a byte, or a lead
// byte and the byte after it (a lead byte at the end is one alone).
struct Wide {
    std::u16string text;
    bool strict = true;         // every sequence is a character of the code page
    bool substituted = false;   // the default character stands for some bytes
};
Wide ToWide(const std::string& bytes, const CodePage& cp);
// WideCharToMultiByte; a character the code page lacks becomes '?'.
std::string ToAnsi(const std::u16string& wide, const CodePage& cp);
std::string Utf8(const std::u16string& wide);

// The state a relative path depends on: the current drive and the current
// folder on each drive (pieces below the root).
struct Machine {
    char currentDrive = 'C';
    std::vector<std::string> currentFolder[26];
};

// Where a path leads.  root: "C:", "\\SERVER\SHARE" (either may be empty
// when the path does not name them), "\\.\NAME" for a device namespace
// piece ("\\.\" alone when no piece is left after it); pieces in UTF-8,
// ASCII letters in upper case, with trailing dots and blanks dropped.  A
// piece "." or ".." is one that no normalisation removed (after "\\?\" or
// "\??\"): no file or folder can have that name.
struct Location {
    bool usable = false;     // false: a device, a stream, or bytes that are no character
    std::string why;         // why not usable
    std::string root;
    std::vector<std::string> pieces;
    // Characters at the start of the text that the root is read from: 3
    // for "C:\x", 2 for "C:x", 1 for "\x", through the share's last
    // character for "\\srv\shr\x" and through the drive for "\\?\C:\x".
    // After "\\.\" the root is read from the pieces as normalised, so
    // through the last of them ("D:" in "\\.\C:\..\D:\x"); the whole text
    // for a volume ("\\.\C:\.") and for a path that ends before its root
    // is whole ("\\.\C:\..", which is "\\.\" alone).
    size_t rootEnd = 0;
    std::string Text() const;
};

// The path split into characters (their bytes): a lead byte and the byte
// after it are one.
std::vector<std::string> Characters(const std::string& path, const CodePage& cp);

Location Resolve(const std::string& path, const Machine& machine, const CodePage& cp);

// inner lies in outer or is outer itself (strict: not outer itself).
bool Within(const Location& outer, const Location& inner, bool strict);

// A device name as Windows 95 and NT read a piece of characters (the part
// before the first dot, trailing blanks and dots dropped): CON, PRN, AUX,
// NUL, CONIN$, CONOUT$, CLOCK$, and COM and LPT with a digit or one of the
// superscripts 1, 2, 3.
bool IsDeviceName(const std::u16string& piece);

// The last piece of a path (after its last separator, or after the drive
// of "C:name") as characters.
std::u16string LastPiece(const std::string& path, const CodePage& cp);

// '*', '?', and on NT '<', '>' and '"' are wildcards for FindFirstFile.
bool HasWildcard(const std::u16string& piece);

// A character Windows does not allow in a name (control characters,
// '"', '*', ':', '<', '>', '?', '|').
bool HasForbiddenCharacter(const std::u16string& piece);

}  // namespace winpath
