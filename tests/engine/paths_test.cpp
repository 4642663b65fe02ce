// Output paths: composition under the unzip folder, the final component,
// separators, and the names that are passed over.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "standin.h"
#include "startup/startup.h"
#include "unzip/unzip.h"

namespace {

// Shift JIS bytes of the characters the tests use; the second byte of 表
// and ソ is 0x5C, the backslash.
#define HYO "\x95\x5C"    // 表
#define SO "\x83\x5C"     // ソ
#define JI "\x8E\xA6"     // 示

std::string Edited(void (*edit)(char*), const char* path) {
    char buffer[EntryPathSize + 2] = {};
    std::strcpy(buffer, path);
    edit(buffer);
    return buffer;
}

void SetFolder(const std::string& folder) {
    std::memset(UnzipFolder, 0, sizeof UnzipFolder);
    std::memcpy(UnzipFolder, folder.data(), folder.size());
}

void SetName(const std::string& name) {
    std::memset(CurrentEntry.EntryPath, 0, sizeof CurrentEntry.EntryPath);
    std::memcpy(CurrentEntry.EntryPath, name.data(), name.size());
}

// Composes the name under the folder; answers the output path.
std::string Composed(const std::string& folder, const std::string& name) {
    SetFolder(folder);
    SetName(name);
    EXPECT_EQ(ComposeOutputPath(), 1);
    return CurrentEntry.EntryPath;
}

int Excluded(const std::string& folder, const std::string& name) {
    Composed(folder, name);
    return IsEntryExcluded(CurrentEntry.EntryPath);
}

TEST(FileNamePart, TextAfterLastSeparator) {
    struct Case {
        const char* path;
        const char* part;
    } cases[] = {
        {"readme.txt", "readme.txt"},
        {"\\readme.txt", "\\readme.txt"},  // the first character is never looked at
        {"/readme.txt", "/readme.txt"},
        {"X:\\out\\docs\\readme.txt", "readme.txt"},
        {"a/b\\c", "c"},
        {"a\\b/c", "c"},
        {"docs\\", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        const char* part = FileNamePart(c.path);
        EXPECT_STREQ(part, c.part) << c.path;
        EXPECT_GE(part, c.path);   // a pointer into the same text
    }
}

TEST(EnsureTrailingSeparator, AddsBackslashUnlessOneEndsThePath) {
    struct Case {
        const char* path;
        const char* result;
    } cases[] = {
        {"", "\\"}, {"C:", "C:\\"}, {"C:\\out", "C:\\out\\"},
        {"C:\\out\\", "C:\\out\\"}, {"C:\\out/", "C:\\out/"},
    };
    for (const Case& c : cases) EXPECT_EQ(Edited(EnsureTrailingSeparator, c.path), c.result) << c.path;
}

TEST(StripTrailingBackslash, KeepsRootsDoubledAndShortPaths) {
    struct Case {
        const char* path;
        const char* result;
    } cases[] = {
        {"C:\\out\\", "C:\\out"},
        {"C:\\", "C:\\"},             // a drive root
        {"C:\\out\\\\", "C:\\out\\\\"},  // two backslashes stay
        {"C:\\out/", "C:\\out/"},
        {"a\\", "a\\"},               // two characters stay
        {"ab\\", "ab"},
        {"\\", "\\"},
        {"C:\\out", "C:\\out"},
    };
    for (const Case& c : cases) EXPECT_EQ(Edited(StripTrailingBackslash, c.path), c.result) << c.path;
}

TEST(ComposeOutputPath, FolderSeparatorAndName) {
    struct Case {
        const char* folder;
        const char* name;
        const char* path;
    } cases[] = {
        {"X:\\out", "a/b.txt", "X:\\out\\a\\b.txt"},
        {"X:\\out\\", "a.txt", "X:\\out\\a.txt"},
        {"X:\\out/", "a.txt", "X:\\out\\a.txt"},
        {"X:\\out", "/a.txt", "X:\\out\\a.txt"},      // one leading separator dropped
        {"X:\\out", "\\a.txt", "X:\\out\\a.txt"},
        {"X:\\out", "//a.txt", "X:\\out\\\\a.txt"},   // the second one kept
        {"X:/o/p", "a", "X:\\o\\p\\a"},               // '/' in the folder too
        {"", "a/b.txt", "a\\b.txt"},
        {"", "/a.txt", "\\a.txt"},
        {"X:\\out", "", "X:\\out\\"},
    };
    for (const Case& c : cases) EXPECT_EQ(Composed(c.folder, c.name), c.path) << c.folder << " + " << c.name;
}

TEST(ComposeOutputPath, NameStartsAfterFolderAndSeparator) {
    Composed("X:\\out", "/d/f.txt");
    EXPECT_EQ(EntryNameOffset, 7u);
    EXPECT_STREQ(CurrentEntry.EntryPath + EntryNameOffset, "d\\f.txt");
    Composed("", "d/f.txt");
    EXPECT_EQ(EntryNameOffset, 0u);
}

// EntryPath holds 263 characters: a longer output path is never cut to
// another path; the entry stops the run with message 50.
TEST(ComposeOutputPath, PathLongerThanEntryPathStopsWithMessage50) {
    standin::Prepare();
    const std::string longest(200, 'n');
    struct Case {
        size_t folderLength;
        size_t nameLength;
        bool fits;
    } cases[] = {
        {62, 200, true},    // 62 + 1 + 200 = 263
        {63, 200, false},
        {260, 2, true},
        {260, 3, false},
        {260, 200, false},  // 461 characters
    };
    for (const Case& c : cases) {
        std::string folder = "X:\\" + std::string(c.folderLength - 3, 'f');
        std::string name(c.nameLength, 'n');
        SetFolder(folder);
        SetName(name);
        if (c.fits) {
            EXPECT_EQ(ComposeOutputPath(), 1);
            EXPECT_EQ(std::strlen(CurrentEntry.EntryPath), c.folderLength + 1 + c.nameLength);
        } else {
            try {
                ComposeOutputPath();
                ADD_FAILURE() << c.folderLength << " + " << c.nameLength << " was accepted";
            } catch (const standin::Unwound&) {
                std::string text = standin::Current().outcome.messages.back();
                EXPECT_EQ(text, MessageTableEntry(MsgNameTooLong));
                EXPECT_NE(text.find("longer than are allowed"), std::string::npos);
            }
        }
    }
    // A name led by a separator loses it, so it may just fit.
    SetFolder("X:\\" + std::string(59, 'f'));
    SetName("/" + longest);
    EXPECT_EQ(ComposeOutputPath(), 1);
}

TEST(IsEntryExcluded, ParentPiecesAnywhereInTheName) {
    struct Case {
        const char* name;
        int excluded;
    } cases[] = {
        {"../b.txt", 1}, {"a/../../b.txt", 1}, {"a/..", 1}, {"..", 1}, {"a\\..\\b", 1},
        {"//../b", 1},
        // Pieces of dots and blanks that Windows may turn into "..".
        {"...", 1}, {".../y/z.txt", 1}, {"a/....", 1}, {".. ", 1}, {". .", 1}, {"x/.. /y", 1},
        // Two dots within a longer piece, and a lone dot, are ordinary.
        {"a..b", 0}, {"..a", 0}, {"a..", 0}, {".a", 0}, {"x/...y/z", 0}, {"./a.txt", 0},
        {". /a.txt", 0}, {"a/./b", 0}, {"..\t", 0},
        // A file's last piece of dots and blanks alone names its folder.
        {".", 1}, {"a/. ", 1}, {"  ", 1}, {"a/.b", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Excluded("X:\\out", c.name) != 0, c.excluded != 0) << c.name;
}

TEST(IsEntryExcluded, ParentPieceInTheUnzipFolderExcludesNothing) {
    EXPECT_EQ(Excluded("X:\\a\\..\\out", "b.txt"), 0);
    EXPECT_EQ(Excluded("..", "b.txt"), 0);
    EXPECT_NE(Excluded("..", "../b.txt"), 0);
}

TEST(IsEntryExcluded, DrivesStreamsAndAbsoluteNames) {
    struct Case {
        const char* folder;
        const char* name;
        int excluded;
    } cases[] = {
        {"X:\\out", "C:/x", 1},
        {"X:\\out", "C:x", 1},
        {"X:\\out", "a/C:/x", 1},
        {"X:\\out", "a.txt:stream", 1},
        {"X:\\out", "a.txt::$DATA", 1},
        // One separator is dropped and the rest lands under the folder.
        {"X:\\out", "/x", 0},
        {"X:\\out", "\\x", 0},
        {"X:\\out", "//x", 0},
        {"X:\\out", "\\\\server\\share\\x", 0},
        {"X:\\out", "\\\\?\\x", 0},   // '?' makes the name one Windows refuses
        // Without an unzip folder the name is the whole path.
        {"", "/x", 1},
        {"", "\\x", 1},
        {"", "\\\\server\\share\\x", 1},
        {"", "\\\\?\\C:\\x", 1},
        {"", "\\\\.\\C:\\x", 1},
        {"", "C:x", 1},
        {"", "x/y", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Excluded(c.folder, c.name) != 0, c.excluded != 0) << c.folder << " + " << c.name;
}

TEST(IsEntryExcluded, DeviceNamesInAnyPiece) {
    struct Case {
        const char* name;
        int excluded;
    } cases[] = {
        {"CON", 1}, {"con", 1}, {"nul.txt", 1}, {"a/AUX", 1}, {"Prn.log.old", 1},
        {"COM1", 1}, {"lpt9.txt", 1}, {"COM0", 1}, {"NUL .txt", 1}, {"nul ", 1},
        {"CONIN$", 1}, {"conout$.x", 1}, {"com\xB9", 1}, {"LPT\xB3.txt", 1}, {"Clock$", 1},
        {"con.d/x.txt", 1}, {"d/nul/x.txt", 1},
        {"CONSOLE", 0}, {"COM10", 0}, {"COM", 0}, {"LPT", 0}, {"nul_x", 0}, {"xcon", 0},
        {"a.con", 0}, {"COMA", 0}, {"auxiliary.txt", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Excluded("X:\\out", c.name) != 0, c.excluded != 0) << c.name;
}

TEST(IsEntryExcluded, LongNamesAndTrailingDotsStayInside) {
    EXPECT_EQ(Excluded("X:\\out", std::string(200, 'n')), 0);
    EXPECT_EQ(Excluded("X:\\out", "a."), 0);
    EXPECT_EQ(Excluded("X:\\out", "b "), 0);
    EXPECT_EQ(Excluded("X:\\out", "d./e .txt"), 0);
}

// Folder entries go through the same composition and rule as files.
TEST(IsEntryExcluded, FolderEntryNames) {
    struct Case {
        const char* folder;
        const char* name;
        int excluded;
    } cases[] = {
        {"X:\\out", "../x/", 1}, {"X:\\out", ".../y/", 1}, {"X:\\out", "d/../", 1},
        {"X:\\out", "c:/", 1},   {"X:\\out", "nul/", 1},    {"", "/x/", 1},
        {"X:\\out", "/x/", 0},   {"X:\\out", "d/e/", 0},    {"", "d/e/", 0},
        {"X:\\out", "./", 0},    {"X:\\out", "/", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Excluded(c.folder, c.name) != 0, c.excluded != 0) << c.folder << " + " << c.name;
}

// Whatever the unzip folder, the name never supplies part of the path's
// root: no second leading separator, server, share, drive or namespace
// prefix that the folder does not have itself.
TEST(IsEntryExcluded, NameNeverReachesIntoTheRoot) {
    struct Case {
        const char* folder;
        const char* name;
        const char* composed;
        int excluded;
    } cases[] = {
        {"\\", "//srv/shr/x.txt", "\\\\srv\\shr\\x.txt", 1},
        {"/", "//?/unix/tmp/x", "\\\\?\\unix\\tmp\\x", 1},
        {"\\", "//./pipe/x", "\\\\.\\pipe\\x", 1},
        {"\\", "/?\?/UNC/srv/shr/x", "\\?\?\\UNC\\srv\\shr\\x", 1},   // "?\?": no trigraph
        {"\\", "/x.txt", "\\x.txt", 0},
        {"\\", "d/x.txt", "\\d\\x.txt", 0},
        {"C:", "\\\\x", "C:\\\\x", 0},          // "C:\\x": a doubled separator inside
        {"C:\\", "x", "C:\\x", 0},
        {"rel", "//x", "rel\\\\x", 0},
        {".", "x", ".\\x", 0},
        {"\\\\srv\\shr", "x", "\\\\srv\\shr\\x", 0},
        {"\\\\srv\\shr", "//x", "\\\\srv\\shr\\\\x", 0},
        {"\\\\srv", "shr/x", "\\\\srv\\shr\\x", 1},   // the name would pick the share
        {"\\\\", "srv/shr/x", "\\\\srv\\shr\\x", 1},
        {"\\\\?\\C:\\out", "x", "\\\\?\\C:\\out\\x", 0},
        {"\\\\?\\", "C/x", "\\\\?\\C\\x", 1},
        {"\\\\.\\", "pipe/x", "\\\\.\\pipe\\x", 1},
        {"\\\\?\\UNC\\srv\\shr", "x", "\\\\?\\UNC\\srv\\shr\\x", 0},
        {"\\\\?\\UNC\\srv", "shr/x", "\\\\?\\UNC\\srv\\shr\\x", 1},
        {"", "x", "x", 0},
        {"", "//srv/shr/x", "\\\\srv\\shr\\x", 1},
    };
    standin::Prepare();
    for (const Case& c : cases) {
        EXPECT_EQ(Composed(c.folder, c.name), c.composed) << c.folder << " + " << c.name;
        EXPECT_EQ(IsEntryExcluded(CurrentEntry.EntryPath) != 0, c.excluded != 0) << c.folder << " + " << c.name;
    }
}

// Shift JIS names on code page 932: a character whose second byte is 0x5C
// is one character, never a separator; the same bytes on code page 1252
// are two characters and a backslash.
struct OnCodePage {
    explicit OnCodePage(int number) { standin::Prepare(number); }
    ~OnCodePage() { standin::Prepare(1252); }
};

TEST(DoubleByteNames, SeparatorsAreWholeCharacters) {
    OnCodePage cp932(932);
    struct Case {
        const char* path;
        const char* fileNamePart;
        int endsInSeparator;
    } cases[] = {
        {HYO "/a.txt", "a.txt", 0},
        {"dir/" HYO JI ".txt", HYO JI ".txt", 0},
        {SO "fut/x", "x", 0},
        {"end" SO, "end" SO, 0},
        {"C:\\d\\" HYO JI ".exe", HYO JI ".exe", 0},
        {"d/" SO "/", "", 1},
        {"d/\x95", "\x95", 0},   // a lone lead byte at the end is a character of its own
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(FileNamePart(c.path), c.fileNamePart) << c.path;
        EXPECT_EQ(EndsInSeparator(c.path), c.endsInSeparator) << c.path;
    }
    EXPECT_EQ(Edited(EnsureTrailingSeparator, "C:\\" SO), "C:\\" SO "\\");
    EXPECT_EQ(Edited(StripTrailingBackslash, "C:\\" SO "\\"), "C:\\" SO);
    EXPECT_EQ(Edited(StripTrailingBackslash, "C:\\" SO), "C:\\" SO);
}

TEST(DoubleByteNames, ComposedAndJudgedByCharacters) {
    struct Case {
        int codePage;
        const char* folder;
        const char* name;
        const char* composed;
        int excluded;
    } cases[] = {
        {932, "X:\\out", HYO "/a.txt", "X:\\out\\" HYO "\\a.txt", 0},
        {932, "X:\\out", "end" SO, "X:\\out\\end" SO, 0},
        {932, "X:\\out", SO "/..", "X:\\out\\" SO "\\..", 1},
        // No double-byte code page has a second byte below 0x40.
        {932, "X:\\out", "a\x95/CON", "X:\\out\\a\x95/CON", 1},
        {932, "X:\\out", "a\x95", "X:\\out\\a\x95", 1},
        {932, "X:\\out", "a\x95.", "X:\\out\\a\x95.", 1},
        // On 1252 the same bytes hold a backslash.
        {1252, "X:\\out", HYO "/a.txt", "X:\\out\\\x95\\\\a.txt", 0},
        {1252, "X:\\out", "\x95\\..\\x", "X:\\out\\\x95\\..\\x", 1},
        {1252, "X:\\out", "a\x95", "X:\\out\\a\x95", 0},
    };
    for (const Case& c : cases) {
        OnCodePage cp(c.codePage);
        EXPECT_EQ(Composed(c.folder, c.name), c.composed) << c.codePage << ": " << c.name;
        EXPECT_EQ(IsEntryExcluded(CurrentEntry.EntryPath) != 0, c.excluded != 0) << c.codePage << ": " << c.name;
    }
}

TEST(AssembleSignatures, RecordSignatures) {
    AssembleSignatures();
    EXPECT_EQ(std::memcmp(LocalHeaderSignature, "PK\x03\x04", 4), 0);
    EXPECT_EQ(std::memcmp(CentralHeaderSignature, "PK\x01\x02", 4), 0);
    EXPECT_EQ(std::memcmp(EndRecordSignature, "PK\x05\x06", 4), 0);
    EXPECT_EQ(std::memcmp(SpanningSignature, "PK\x07\x08", 4), 0);
    EXPECT_EQ(std::memcmp(TemporarySpanningMarker, "PK00", 4), 0);
}

}  // namespace
