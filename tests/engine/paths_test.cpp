// Output paths: composition under the unzip folder, the final component,
// separators, and the names that are passed over.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "standin.h"
#include "windows_paths.h"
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

// Composes the name under the folder: the output path, or "<passed over>".
std::string Composed(const std::string& folder, const std::string& name) {
    SetFolder(folder);
    SetName(name);
    return ComposeOutputPath() ? CurrentEntry.EntryPath : "<passed over>";
}

int Excluded(const std::string& folder, const std::string& name) {
    SetFolder(folder);
    SetName(name);
    return ComposeOutputPath() == 0;
}

// The text of the fatal error that composing the name under the folder
// ends with, or "" when it ends without one.
std::string FailureOf(const std::string& folder, const std::string& name) {
    SetFolder(folder);
    SetName(name);
    try {
        ComposeOutputPath();
    } catch (const standin::Unwound&) {
        return standin::Current().outcome.messages.back();
    }
    return "";
}

std::string Message(int index, const std::string& argument) {
    char text[1024];
    FormatText(text, MessageTableEntry(index), argument.c_str());
    return text;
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
        {"", "/a.txt", "<passed over>"},   // without a folder the name is the whole path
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

TEST(ExclusionRule, ParentPiecesAnywhereInTheName) {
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
        // A last piece of one dot or blanks names its folder: no file, but
        // nothing outside either (the walk refuses to make such a file).
        {".", 0}, {"a/. ", 0}, {"  ", 0}, {"a/.b", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Excluded("X:\\out", c.name) != 0, c.excluded != 0) << c.name;
}

TEST(ExclusionRule, ParentPieceInTheUnzipFolderExcludesNothing) {
    EXPECT_EQ(Excluded("X:\\a\\..\\out", "b.txt"), 0);
    EXPECT_EQ(Excluded("..", "b.txt"), 0);
    EXPECT_NE(Excluded("..", "../b.txt"), 0);
}

TEST(ExclusionRule, DrivesStreamsAndAbsoluteNames) {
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

TEST(ExclusionRule, DeviceNamesInAnyPiece) {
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

TEST(ExclusionRule, LongNamesAndTrailingDotsStayInside) {
    EXPECT_EQ(Excluded("X:\\out", std::string(200, 'n')), 0);
    EXPECT_EQ(Excluded("X:\\out", "a."), 0);
    EXPECT_EQ(Excluded("X:\\out", "b "), 0);
    EXPECT_EQ(Excluded("X:\\out", "d./e .txt"), 0);
}

// Folder entries go through the same composition and rule as files.
TEST(ExclusionRule, FolderEntryNames) {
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
TEST(ExclusionRule, NameNeverReachesIntoTheRoot) {
    struct Case {
        const char* folder;
        const char* name;
        const char* composed;   // null: passed over
    } cases[] = {
        {"\\", "//srv/shr/x.txt", nullptr},
        {"/", "//?/unix/tmp/x", nullptr},
        {"\\", "//./pipe/x", nullptr},
        {"\\", "/?\?/UNC/srv/shr/x", nullptr},   // "?\?": no trigraph
        {"\\", "/x.txt", "\\x.txt"},
        {"\\", "d/x.txt", "\\d\\x.txt"},
        {"C:", "\\\\x", "C:\\\\x"},          // "C:\\x": a doubled separator inside
        {"C:\\", "x", "C:\\x"},
        {"rel", "//x", "rel\\\\x"},
        {".", "x", ".\\x"},
        {"\\\\srv\\shr", "x", "\\\\srv\\shr\\x"},
        {"\\\\srv\\shr", "//x", "\\\\srv\\shr\\\\x"},
        {"\\\\?\\C:\\out", "x", "\\\\?\\C:\\out\\x"},
        {"\\\\?\\UNC\\srv\\shr", "x", "\\\\?\\UNC\\srv\\shr\\x"},
        {"\\\\.\\C:", "x", "\\\\.\\C:\\x"},
        {"\\\\.\\C:\\..\\D:", "x", "\\\\.\\C:\\..\\D:\\x"},
        {"\\\\.\\UNC\\srv\\x\\..\\shr", "x", "\\\\.\\UNC\\srv\\x\\..\\shr\\x"},
        {"", "x", "x"},
        {"", "//srv/shr/x", nullptr},
    };
    standin::Prepare();
    for (const Case& c : cases)
        EXPECT_EQ(Composed(c.folder, c.name), c.composed ? c.composed : "<passed over>") << c.folder << " + " << c.name;
}

// An unzip folder that stops short of its own root would take the rest of
// it from every name: no entry can be written there.  That is the folder's
// failure: file entries fail as a file that cannot be created, folder
// entries as a folder that cannot be; a name the rule passes over is still
// passed over without a message.
TEST(ExclusionRule, FolderShortOfItsRootFailsEveryEntry) {
    struct Case {
        const char* folder;
        const char* name;
        int message;
        const char* argument;
    } cases[] = {
        {"\\\\srv", "x.txt", MsgCannotCreateFile, "\\\\srv\\x.txt"},
        {"\\\\srv\\", "shr/x.txt", MsgCannotCreateFile, "\\\\srv\\shr\\x.txt"},
        {"\\\\", "srv/shr/x", MsgCannotCreateFile, "\\\\srv\\shr\\x"},
        {"//", "x", MsgCannotCreateFile, "\\\\x"},
        {"\\\\?\\", "C/x", MsgCannotCreateFile, "\\\\?\\C\\x"},
        {"\\\\.\\", "pipe/x", MsgCannotCreateFile, "\\\\.\\pipe\\x"},
        {"\\?\?\\", "x", MsgCannotCreateFile, "\\?\?\\x"},
        {"\\\\?\\UNC\\srv", "shr/x", MsgCannotCreateFile, "\\\\?\\UNC\\srv\\shr\\x"},
        {"\\\\?\\UNC", "srv/shr/x", MsgCannotCreateFile, "\\\\?\\UNC\\srv\\shr\\x"},
        {"\\\\srv", "d/e/", MsgCannotCreateFolder, "\\\\srv\\d"},
        {"\\\\?\\", "d/", MsgCannotCreateFolder, "\\\\?\\d"},
        {"\\\\srv", "", MsgCannotCreateFile, "\\\\srv\\"},
        // A folder entry of a separator alone is still a folder entry.
        {"\\\\srv", "/", MsgCannotCreateFolder, "\\\\srv\\"},
        {"\\\\srv", "\\", MsgCannotCreateFolder, "\\\\srv\\"},
        // An empty server or share piece is a missing one: Windows collapses
        // the run of separators, and the name's first piece would be taken
        // for the share (or the server).
        {"\\\\srv\\\\", "x.txt", MsgCannotCreateFile, "\\\\srv\\\\x.txt"},
        {"//srv//", "d/", MsgCannotCreateFolder, "\\\\srv\\\\d"},
        {"\\\\srv\\/", "/", MsgCannotCreateFolder, "\\\\srv\\\\"},
        {"\\\\\\srv", "x.txt", MsgCannotCreateFile, "\\\\\\srv\\x.txt"},
        {"\\\\\\srv\\shr", "x.txt", MsgCannotCreateFile, "\\\\\\srv\\shr\\x.txt"},
        {"\\\\?\\UNC\\srv\\\\", "x", MsgCannotCreateFile, "\\\\?\\UNC\\srv\\\\x"},
        // After "\\.\" ".." climbs over the drive, "UNC", server and share:
        // short of the root as Windows reads the folder, however written.
        {"\\\\.\\C:\\..", "pipe/x", MsgCannotCreateFile, "\\\\.\\C:\\..\\pipe\\x"},
        {"\\\\.\\C:\\..\\", "d/", MsgCannotCreateFolder, "\\\\.\\C:\\..\\d"},
        {"\\\\.\\.", "x", MsgCannotCreateFile, "\\\\.\\.\\x"},
        {"\\\\.\\C:\\a\\...", "x", MsgCannotCreateFile, "\\\\.\\C:\\a\\...\\x"},
        {"\\\\.\\UNC\\srv\\shr\\..", "x", MsgCannotCreateFile, "\\\\.\\UNC\\srv\\shr\\..\\x"},
        {"\\\\.\\UNC\\srv\\shr\\..\\..\\..\\", "/", MsgCannotCreateFolder,
         "\\\\.\\UNC\\srv\\shr\\..\\..\\..\\"},
        {"\\\\.\\UNC\\srv\\x\\..\\\\shr", "x", MsgCannotCreateFile, "\\\\.\\UNC\\srv\\x\\..\\\\shr\\x"},
        {"\\\\srv", "../x.txt", -1, nullptr},
        {"\\\\srv", "nul", -1, nullptr},
    };
    standin::Prepare();
    for (const Case& c : cases)
        EXPECT_EQ(FailureOf(c.folder, c.name), c.message < 0 ? "" : Message(c.message, c.argument))
            << c.folder << " + " << c.name;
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
        const char* composed;   // null: passed over
    } cases[] = {
        {932, "X:\\out", HYO "/a.txt", "X:\\out\\" HYO "\\a.txt"},
        {932, "X:\\out", "end" SO, "X:\\out\\end" SO},
        {932, "X:\\out", SO "/..", nullptr},
        // No double-byte code page has a second byte below 0x40.
        {932, "X:\\out", "a\x95/CON", nullptr},
        {932, "X:\\out", "a\x95", nullptr},
        {932, "X:\\out", "a\x95.", nullptr},
        // On 1252 the same bytes hold a backslash.
        {1252, "X:\\out", HYO "/a.txt", "X:\\out\\\x95\\\\a.txt"},
        {1252, "X:\\out", "\x95\\..\\x", nullptr},
        {1252, "X:\\out", "a\x95", "X:\\out\\a\x95"},
    };
    for (const Case& c : cases) {
        OnCodePage cp(c.codePage);
        EXPECT_EQ(Composed(c.folder, c.name), c.composed ? c.composed : "<passed over>") << c.codePage << ": " << c.name;
    }
}

// Every character of every modelled code page, judged as Windows reads it
// (the model's tables come from iconv, not from the extractor): after COM
// and LPT, a character that Windows reads as a superscript 1, 2 or 3 makes
// a device name, whatever its bytes (two on code page 949), and a byte
// that is a superscript on 1252 is an ordinary letter on 1250 and 1251.  A
// lead byte with a byte that the code page does not pair with it is no
// character: Windows would read a default character ('?') or split the
// pair, so the name is passed over.  Pairs that stand for the same
// character as another pair (932, 950) are ordinary names.
TEST(CodePages, EveryCharacterJudgedAsWindowsReadsIt) {
    for (int number : winpath::ModelledCodePages()) {
        OnCodePage page(number);
        const winpath::CodePage& cp = winpath::CodePageNumbered(number);
        std::vector<std::string> characters;
        for (int b = 0x80; b < 256; ++b) {
            if (!cp.lead[b]) {
                characters.push_back(std::string(1, static_cast<char>(b)));
                continue;
            }
            for (int second = 1; second < 256; ++second)
                characters.push_back(std::string{static_cast<char>(b), static_cast<char>(second)});
        }
        int failures = 0, devices = 0, unreadable = 0;
        for (const std::string& c : characters) {
            winpath::Wide wide = winpath::ToWide(c, cp);
            char16_t w = wide.text[0];
            bool noCharacter = wide.substituted || wide.text.size() != 1 || (c.size() == 2 && w < 0x80);
            bool superscript = w == 0xB9 || w == 0xB2 || w == 0xB3;
            devices += superscript && !noCharacter;
            unreadable += noCharacter;
            struct Name {
                std::string name;
                bool excluded;
            } names[] = {
                {"COM" + c, noCharacter || superscript},
                {"lpt" + c + ".txt", noCharacter || superscript},
                {"x" + c + "y.txt", noCharacter},
                {"d" + c + "/z", noCharacter},
            };
            for (const Name& n : names)
                if (Excluded("X:\\out", n.name) != n.excluded && ++failures <= 10)
                    ADD_FAILURE() << number << ": " << n.name << " should " << (n.excluded ? "" : "not ")
                                  << "be passed over";
        }
        // The tables hold what the cases are about.
        EXPECT_EQ(devices, number == 1252 ? 3 : number == 949 ? 3 : devices) << number;
        if (number == 949 || number == 932) EXPECT_GT(unreadable, 0) << number;
        if (number == 1250 || number == 1251) EXPECT_EQ(devices, 0) << number;
    }
}

// The stand-in's model of Windows, on its own: where a path with "." and
// ".." pieces, or separators doubled in a UNC root, leads.  The rules, as
// GetFullPathNameA shows them under Wine: ".." never climbs above a drive
// root or a share; after "\\.\" the root is "\\.\" alone, so ".." climbs
// over the drive, "UNC", server or share ("\\.\C:\..\D:\x" is "\\.\D:\x",
// "\\.\UNC\srv\shr\..\x" is the share \\srv\x) and "\\.\C:\." is the
// volume itself.  The file functions normalise nothing after "\\?\" or
// "\??\": GetFileAttributesA and CreateDirectoryA refuse "\\?\C:\windows\."
// as an invalid name.  Empty server and share pieces are collapsed, the
// reading that leads to another share.  rootEnd covers the whole text of
// a volume and of a path that ends before its root is whole.
TEST(WindowsPathModel, DotsAndRootsAsWindowsReadsThem) {
    winpath::Machine machine;
    machine.currentFolder['C' - 'A'] = {"CUR"};
    struct Case {
        const char* path;
        const char* location;   // null: unusable
        size_t rootEnd;
    } cases[] = {
        {"C:\\.", "C:", 3},
        {"C:\\a\\..", "C:", 3},
        {"C:\\a\\..\\..\\x", "C:\\X", 3},
        {"C:\\.\\x\\.", "C:\\X", 3},
        {"C:x\\..\\..", "C:", 2},
        {"x\\..", "C:\\CUR", 0},
        {"\\.", "C:", 1},
        {"\\\\srv\\shr\\.", "\\\\SRV\\SHR", 9},
        {"\\\\srv\\shr\\..\\..\\x", "\\\\SRV\\SHR\\X", 9},
        {"\\\\\\srv\\shr", "\\\\SRV\\SHR", 10},
        {"\\\\srv\\\\shr", "\\\\SRV\\SHR", 10},
        {"\\\\srv\\\\", "\\\\SRV\\", 7},   // no share
        {"\\\\?\\C:\\", "C:", 6},
        {"\\\\?\\C:\\.", "C:\\.", 6},
        {"\\\\?\\C:\\a\\..\\x", "C:\\A\\..\\X", 6},
        {"\\?\?\\C:\\.", "C:\\.", 6},
        {"\\\\?\\UNC\\srv\\shr\\x", "\\\\SRV\\SHR\\X", 15},
        {"\\\\.\\C:\\", "C:", 6},
        {"\\\\.\\C:\\a\\..\\x", "C:\\X", 6},
        {"\\\\.\\C:\\.\\x", "C:\\X", 6},
        {"\\\\.\\C:\\.\\", "C:", 6},
        {"\\\\.\\.\\C:\\x", "C:\\X", 8},
        {"\\\\.\\C:\\.", nullptr, 8},
        {"\\\\.\\C:\\a\\..", nullptr, 11},
        {"\\\\.\\C:", nullptr, 6},
        {"\\\\.\\C:\\..\\D:", nullptr, 12},
        {"\\\\.\\C:\\..\\D:\\x", "D:\\X", 12},
        {"\\\\.\\C:\\..", "\\\\.\\", 9},                  // "\\.\" alone
        {"\\\\.\\C:\\x\\..\\..\\..\\pipe\\y", "\\\\.\\PIPE\\Y", 22},
        {"\\\\.\\UNC\\srv\\shr\\.\\x", "\\\\SRV\\SHR\\X", 15},
        {"\\\\.\\UNC\\srv\\shr\\..\\x", "\\\\SRV\\X", 20},
        {"\\\\.\\UNC\\srv\\x\\..\\shr\\.\\y", "\\\\SRV\\SHR\\Y", 20},
        {"\\\\.\\UNC\\srv\\shr\\..", "\\\\SRV\\", 18},     // no share
        {"\\\\.\\UNC\\srv\\shr\\..\\..\\..\\C:\\x", "C:\\X", 27},
        {"\\\\.\\pipe\\x", "\\\\.\\PIPE\\X", 8},
    };
    for (const Case& c : cases) {
        winpath::Location where = winpath::Resolve(c.path, machine, winpath::CodePage1252());
        EXPECT_EQ(where.usable ? where.Text() : "<unusable: " + where.why + ">",
                  c.location ? c.location : "<unusable: " + where.why + ">")
            << c.path;
        EXPECT_EQ(where.rootEnd, c.rootEnd) << c.path;
        if (!c.location) EXPECT_FALSE(where.usable) << c.path;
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
