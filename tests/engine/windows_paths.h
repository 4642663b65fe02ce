// A conservative model of how Windows resolves an ANSI path, written from
// the rules of Win32 path names (not from the extractor's code), to judge
// where a path the extractor uses really leads.
//
// Conservative means: where Windows versions differ, the model takes the
// reading that leads further away.  A piece of dots and blanks with n >= 2
// dots climbs n - 1 folders (the Windows 95 family reads "..." as two up),
// device names count in every piece (not only the last, as on NT), a colon
// after the drive makes the path unusable (a stream, or a drive in the
// middle), '/' is a separator even after "\\?\", and a lead byte that is
// not followed by a possible second byte makes the path unreadable.
#pragma once

#include <string>
#include <vector>

namespace winpath {

// The lead bytes of an ANSI code page; 1252 has none.
struct CodePage {
    int number;
    bool lead[256];
};
const CodePage& CodePage932();
const CodePage& CodePage1252();

// The state a relative path depends on: the current drive and the current
// folder on each drive (pieces below the root).
struct Machine {
    char currentDrive = 'C';
    std::vector<std::string> currentFolder[26];
};

// Where a path leads.  root: "C:", "\\SERVER\SHARE" (either may be empty
// when the path does not name them), "\\.\NAME" for a device namespace
// piece; pieces in upper case, with trailing dots and blanks dropped.
struct Location {
    bool usable = false;     // false: a device, a stream, or an unreadable byte
    std::string why;         // why not usable
    std::string root;
    std::vector<std::string> pieces;
    std::string Text() const;
};

// The path split into characters: a lead byte and the byte after it are one.
std::vector<std::string> Characters(const std::string& path, const CodePage& cp);

Location Resolve(const std::string& path, const Machine& machine, const CodePage& cp);

// inner lies in outer or is outer itself (strict: not outer itself).
bool Within(const Location& outer, const Location& inner, bool strict);

// A device name as Windows 95 and NT read a piece (the part before the
// first dot, trailing blanks and dots dropped).
bool IsDeviceName(const std::string& piece);

// '*', '?', and on NT '<', '>' and '"' are wildcards for FindFirstFile.
bool HasWildcard(const std::string& piece);

// A character Windows does not allow in a name (control characters,
// '"', '*', ':', '<', '>', '?', '|').
bool HasForbiddenCharacter(const std::string& piece);

// The last piece of a path as written (after its last separator).
std::string LastPiece(const std::string& path, const CodePage& cp);

}  // namespace winpath
