// The record walk, entry extraction, folders and files, run natively over
// the in-memory stand-in: what lands where, what the run reports, and that
// no path the engine touches leads outside the unzip folder.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "standin.h"
#include "windows_paths.h"
#include "startup/startup.h"
#include "unzip/unzip.h"
#include "zip_maker.h"

namespace {

using zipmaker::Entry;
using zipmaker::Zip;

#define HYO "\x95\x5C"   // 表, second byte 0x5C
#define JI "\x8E\xA6"    // 示
#define SO "\x83\x5C"    // ソ, second byte 0x5C
#define FU "\x83\x74"    // フ
#define TO "\x83\x67"    // ト
#define NO "\x94\x5C"    // 能, second byte 0x5C
#define RYOKU "\x97\xCD" // 力

std::string Message(int index, const std::string& argument) {
    char text[1024];
    FormatText(text, MessageTableEntry(index), argument.c_str());
    return text;
}

standin::Setup Over(const std::string& zip, const std::string& folder = "C:\\out") {
    standin::Setup setup;
    setup.folder = folder;
    setup.disks = {zip};
    return setup;
}

// What the run added to the drives (new files and folders).
std::set<std::string> Added(const std::set<std::string>& before) {
    std::set<std::string> added;
    for (const std::string& item : standin::Current().Listing())
        if (!before.count(item)) added.insert(item);
    return added;
}

std::set<std::string> Initial(const standin::Setup& setup) {
    standin::Setup empty = setup;
    empty.disks = {Zip({})};
    standin::Run(empty);
    std::vector<std::string> listing = standin::Current().Listing();
    return std::set<std::string>(listing.begin(), listing.end());
}

// The first fault: the walk judged "folder entry" by the raw last
// byte while every later step stopped at the first NUL.
TEST(Walk, NameHoldingNulIsPassedOver) {
    const std::string hostile[] = {
        std::string("x/y/z\0/", 7),
        std::string("\\evil\\sub\0/", 11),
        std::string("\\\\srv\\shr\\newdir\\leaf\0/", 23),
        std::string("dir/\0x", 6),
        std::string("\0/", 2),
        std::string("a\0b.txt", 7),
    };
    for (const char* folder : {"C:\\out", "rel", "\\", ""}) {
        for (const std::string& name : hostile) {
            standin::Setup setup = Over(Zip({{name, "hidden data"}, {"after.txt", "after"}}), folder);
            std::set<std::string> before = Initial(setup);
            standin::Outcome outcome = standin::Run(setup);
            SCOPED_TRACE(std::string(folder) + " + " + std::string(name.data(), name.find('\0')));
            EXPECT_EQ(outcome.code, 0);
            EXPECT_TRUE(outcome.messages.empty());
            EXPECT_EQ(outcome.filesUnzipped, 1);
            EXPECT_EQ(outcome.violations, std::vector<std::string>{});
            std::string where = std::string(folder) + (*folder && std::string(folder) != "\\" ? "\\" : "");
            EXPECT_EQ(standin::Current().Content(where + "after.txt"), "after");
            // Only the unzip folder and after.txt are new.
            std::set<std::string> added = Added(before);
            EXPECT_LE(added.size(), 2u);
            for (const std::string& item : added) EXPECT_EQ(item.find("HIDDEN"), std::string::npos);
        }
    }
}

// The second fault: the root of the current drive as the unzip
// folder, where one dropped separator left two at the start.
TEST(Walk, RootFolderKeepsNamesOffOtherRootsAndNamespaces) {
    for (const char* folder : {"\\", "/"}) {
        std::vector<Entry> entries = {
            {"//srv/shr/x.txt", "share"},       {"//?/unix/tmp/x", "unix"},
            {"//./pipe/x", "pipe"},             {"/?\?/UNC/srv/shr/y", "nt"},
            {"//srv/shr/newdir/", ""},          {"/lead.txt", "lead"},
            {"d/e.txt", "deep"},
        };
        standin::Outcome outcome = standin::Run(Over(Zip(entries), folder));
        SCOPED_TRACE(folder);
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(outcome.filesUnzipped, 2);
        EXPECT_EQ(outcome.violations, std::vector<std::string>{});
        EXPECT_EQ(standin::Current().Content("C:\\lead.txt"), "lead");
        EXPECT_EQ(standin::Current().Content("C:\\d\\e.txt"), "deep");
        EXPECT_EQ(standin::Current().Content("\\\\srv\\shr\\x.txt"), "<none>");
        EXPECT_EQ(standin::Current().Content("\\\\srv\\shr\\newdir"), "<none>");
    }
}

// The third fault, on code page 932: characters whose second byte
// is 0x5C cut names in two, and "endソ" was taken for a folder entry.
TEST(Walk, DoubleByteNamesOnCodePage932) {
    std::vector<Entry> entries = {
        {HYO "/a.txt", "a"},          {"dir/" HYO JI ".txt", "hyoji"},
        {SO FU TO "/", ""},           {SO FU TO "/" NO RYOKU ".txt", "noryoku"},
        {HYO JI ".txt", "plain"},     {"end" SO, "end so"},
    };
    standin::Setup setup = Over(Zip(entries));
    setup.codePage = 932;
    standin::Outcome outcome = standin::Run(setup);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.messages, std::vector<std::string>{});
    EXPECT_EQ(outcome.filesUnzipped, 5);
    EXPECT_EQ(outcome.violations, std::vector<std::string>{});
    const standin::World& world = standin::Current();
    EXPECT_EQ(world.Content("C:\\out\\" HYO "\\a.txt"), "a");
    EXPECT_EQ(world.Content("C:\\out\\dir\\" HYO JI ".txt"), "hyoji");
    EXPECT_EQ(world.Content("C:\\out\\" SO FU TO "\\" NO RYOKU ".txt"), "noryoku");
    EXPECT_EQ(world.Content("C:\\out\\" HYO JI ".txt"), "plain");
    EXPECT_EQ(world.Content("C:\\out\\end" SO), "end so");
    EXPECT_EQ(world.Content("C:\\out\\end"), "<none>");
}

TEST(Walk, SmallerFaults) {
    // CLOCK$ is a device on the Windows 95 family.
    standin::Outcome outcome = standin::Run(Over(Zip({{"clock$", "c"}, {"d/CLOCK$.txt", "c"}})));
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.filesUnzipped, 0);
    EXPECT_EQ(outcome.violations, std::vector<std::string>{});

    // '*' and '?' are no wildcards: no question about "ab", and Windows
    // refuses the name.
    for (const char* name : {"a?", "a*", "a<", "?"}) {
        standin::Setup setup = Over(Zip({{name, "x"}}));
        setup.existing = {{"C:\\out\\ab", "keep"}};
        outcome = standin::Run(setup);
        SCOPED_TRACE(name);
        EXPECT_EQ(outcome.questions, std::vector<std::string>{});
        EXPECT_EQ(outcome.messages, std::vector<std::string>{Message(MsgCannotCreateFile, std::string("C:\\out\\") + name)});
        EXPECT_EQ(outcome.violations, std::vector<std::string>{});
        EXPECT_EQ(standin::Current().Content("C:\\out\\ab"), "keep");
    }

    // A failed seek to the archive's offset, 0xFFFFFFFF among them.
    for (uint32_t offset : {0xFFFFFFFFu, 0x80000000u}) {
        standin::Setup setup = Over(Zip({{"a.txt", "a"}}));
        setup.archiveOffset = offset;
        outcome = standin::Run(setup);
        EXPECT_EQ(outcome.code, 2);
        EXPECT_EQ(outcome.messages, std::vector<std::string>{MessageTableEntry(MsgSeekError)});
    }
}

TEST(Walk, WriteComingUpShortIsMessage35) {
    std::string big(10000, 'b');
    for (uint64_t capacity : {uint64_t(0), uint64_t(3000), uint64_t(9999)}) {
        standin::Setup setup = Over(Zip({{"big.bin", big, 8}, {"after.txt", "a"}}));
        setup.capacity = capacity;
        standin::Outcome outcome = standin::Run(setup);
        SCOPED_TRACE(capacity);
        EXPECT_EQ(outcome.code, 2);
        EXPECT_EQ(outcome.messages, std::vector<std::string>{Message(MsgWriteError, "C:\\out\\big.bin")});
        const standin::Node* left = standin::Current().Find("C:\\out\\big.bin");
        ASSERT_NE(left, nullptr);
        EXPECT_EQ(left->data, big.substr(0, capacity));
        EXPECT_FALSE(left->stamped);
        EXPECT_EQ(standin::Current().Content("C:\\out\\after.txt"), "<none>");
    }
}

TEST(Walk, LongerFileOverwrittenByShorterEntryEndsAtTheNewLength) {
    for (int method : {0, 8}) {
        standin::Setup setup = Over(Zip({{"a.txt", "new", method}}));
        setup.existing = {{"C:\\out\\a.txt", std::string(5000, 'o')}};
        setup.overwrite = true;
        standin::Outcome outcome = standin::Run(setup);
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(standin::Current().Content("C:\\out\\a.txt"), "new");
    }
}

// A folder entry's data is passed over whatever its sizes say, so the walk
// lands on the next record.
TEST(Walk, FolderEntryWithDataIsPassedOver) {
    std::vector<Entry> entries = {
        {"stored/", "PK\x03\x04 not a record, folder data", 0},
        {"deflated/", "", 8},   // an empty deflate stream: 2 bytes
        {"desc/", "more", 0, 0, 0x3A2B, 0x30C5, true},
        {"f.txt", "file"},
    };
    standin::Outcome outcome = standin::Run(Over(Zip(entries)));
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.filesUnzipped, 1);
    const standin::World& world = standin::Current();
    EXPECT_EQ(world.Content("C:\\out\\stored"), "<folder>");
    EXPECT_EQ(world.Content("C:\\out\\deflated"), "<folder>");
    EXPECT_EQ(world.Content("C:\\out\\desc"), "<folder>");
    EXPECT_EQ(world.Content("C:\\out\\f.txt"), "file");
}

// A passed-over entry whose data goes on past the end of a disk: the rest
// lies at the start of the next disk (or the one after), and every record
// behind it must still be found, whatever the rest's length.
TEST(Walk, SpannedEntryPassedOverAcrossDisks) {
    std::string skipped(1000, '.');
    std::string set = "PK\x07\x08" + zipmaker::Local({"../skipped.txt", skipped}) +
                      zipmaker::Local({"kept.txt", "kept"}) + zipmaker::Central({"x", ""}, 0);
    const size_t data = 4 + 30 + 14;   // where the passed-over data starts
    struct Cut {
        std::vector<size_t> at;   // where the set is cut into disks
        std::vector<uint16_t> asked;
    };
    const Cut cuts[] = {
        {{data + 600}, {1, 2}},         // 400 bytes go on: a multiple of four
        {{data + 599}, {1, 2}},         // 401
        {{data + 598}, {1, 2}},         // 402
        {{data + 597}, {1, 2}},         // 403
        {{data + 1}, {1, 2}},           // all but one byte on the next disk
        {{data + 1000}, {1, 2}},        // the data ends with the first disk
        {{data + 300, data + 700}, {1, 2, 3}},   // through all of disk 2
        {{data + 301, data + 302}, {1, 2, 3}},   // a disk of one byte inside it
        {{data + 300, data + 1000}, {1, 2, 3}},  // the data ends with disk 2
    };
    for (const Cut& cut : cuts) {
        for (int answer : {0, 1}) {
            standin::Setup setup;
            setup.spanned = true;
            std::string named = set;
            if (answer) named.replace(4 + 30, 14, "ab/skipped.txt");
            size_t from = 0;
            setup.disks.clear();
            for (size_t at : cut.at) {
                setup.disks.push_back(named.substr(from, at - from));
                from = at;
            }
            setup.disks.push_back(named.substr(from));
            if (answer) {
                // The same entry passed over at the overwrite question.
                setup.existing = {{"C:\\out\\ab\\skipped.txt", "old"}};
                setup.answers = {7};   // No
            }
            standin::Outcome outcome = standin::Run(setup);
            SCOPED_TRACE(testing::Message() << "first cut " << cut.at[0] << ", answer " << answer);
            EXPECT_EQ(outcome.code, 0);
            EXPECT_EQ(outcome.filesUnzipped, 1);
            EXPECT_EQ(outcome.disksAsked, cut.asked);
            EXPECT_EQ(standin::Current().Content("C:\\out\\kept.txt"), "kept");
            if (answer) EXPECT_EQ(standin::Current().Content("C:\\out\\ab\\skipped.txt"), "old");
            EXPECT_EQ(outcome.violations, std::vector<std::string>{});
        }
    }
}

// Names as Windows reads them on each code page: the same bytes are a
// device on one code page and an ordinary name on another, and a lead byte
// that the code page does not pair with the byte after it is no character.
// Whatever becomes of such an entry, the run goes on with the next one.
TEST(Walk, NamesJudgedAsWindowsReadsThem) {
    struct Case {
        int codePage;
        std::string name;
        const char* path;   // where it lands; null: passed over
    } cases[] = {
        {949, "COM\xA9\xF6", nullptr},                 // COM¹ as two bytes
        {949, "lpt\xA9\xF7.txt", nullptr},             // LPT²
        {949, "d/COM\xA9\xF8/x.txt", nullptr},         // COM³ as a folder
        {1252, "COM\xB9", nullptr},                    // COM¹ as one byte
        {1252, "LPT\xB2.log", nullptr},
        {1250, "COM\xB9.txt", "C:\\out\\COM\xB9.txt"},   // COMą
        {1250, "LPT\xB3", "C:\\out\\LPT\xB3"},           // LPTł
        {1251, "COM\xB9", "C:\\out\\COM\xB9"},           // COM№
        {1251, "d/LPT\xB2/x", "C:\\out\\d\\LPT\xB2\\x"}, // LPTІ
        {949, "\x81\x5Cx.txt", nullptr},               // 0x5C cannot follow 0x81
        {949, "d\xB0\x5C/x.txt", nullptr},
        {949, "\xB0\xA1\\x.txt", "C:\\out\\\xB0\xA1\\x.txt"},   // 가, then a separator
        {932, "\x85\x40.txt", nullptr},                // a row 932 leaves empty
        {932, "\x81\x7F.txt", nullptr},
        {936, "\x81\x7F.txt", nullptr},
        {936, "\x81\x5C.txt", "C:\\out\\\x81\x5C.txt"}, // a character on 936
        {950, "\xA1\x7F.txt", nullptr},
        // Pairs that stand for the same character as another pair.
        {932, "\xED\x40.txt", "C:\\out\\\xFA\x5C.txt"},
        {950, "\xF9\xF9.txt", "C:\\out\\\xA2\xA4.txt"},
    };
    for (const Case& c : cases) {
        standin::Setup setup = Over(Zip({{c.name, "data"}, {"after.txt", "after"}}));
        setup.codePage = c.codePage;
        standin::Outcome outcome = standin::Run(setup);
        SCOPED_TRACE(testing::Message() << c.codePage << ": " << c.name);
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(outcome.messages, std::vector<std::string>{});
        EXPECT_EQ(outcome.violations, std::vector<std::string>{});
        EXPECT_EQ(outcome.filesUnzipped, c.path ? 2 : 1);
        EXPECT_EQ(standin::Current().Content("C:\\out\\after.txt"), "after");
        if (c.path) EXPECT_EQ(standin::Current().Content(c.path), "data");
    }
}

// An entry that the rule passes over is passed over whatever the length of
// its path: only an entry that would be written stops the run when its
// path is too long for Windows.
TEST(Walk, PassedOverEntryNeverStopsTheRun) {
    const std::string folder = "C:\\" + std::string(150, 'f');
    std::vector<Entry> entries = {
        {"../" + std::string(150, 'a') + "/", ""},
        {"d/../" + std::string(150, 'b') + "/", ""},
        {"x/../../" + std::string(150, 'c') + ".txt", "c"},
        {std::string(150, 'n') + "/nul.txt", "n"},
        {"ok.txt", "ok"},
    };
    for (int codePage : winpath::ModelledCodePages()) {
        SCOPED_TRACE(codePage);
        standin::Setup setup = Over(Zip(entries), folder);
        setup.codePage = codePage;
        standin::Outcome outcome = standin::Run(setup);
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(outcome.messages, std::vector<std::string>{});
        EXPECT_EQ(outcome.filesUnzipped, 1);
        EXPECT_EQ(standin::Current().Content(folder + "\\ok.txt"), "ok");

        setup.disks = {Zip({{std::string(150, 'l') + "/", ""}, {"ok.txt", "ok"}})};
        outcome = standin::Run(setup);
        EXPECT_EQ(outcome.code, 2);
        EXPECT_EQ(outcome.messages, std::vector<std::string>{MessageTableEntry(MsgNameTooLong)});
    }
}

// An unzip folder that stops short of its own root (a server without its
// share, a namespace prefix alone) can hold no entry: the run fails at the
// first entry to be written, as under a share that does not exist, never
// ends as a success with nothing unzipped, and touches nothing.
TEST(Walk, FolderShortOfItsRootFailsTheRun) {
    standin::Prepare();   // the message table, for the expected texts
    struct Case {
        const char* folder;
        const char* first;   // the first entry's name
        std::string message;
    } cases[] = {
        {"\\\\srv", "a.txt", Message(MsgCannotCreateFile, "\\\\srv\\a.txt")},
        {"\\\\srv\\", "d/a.txt", Message(MsgCannotCreateFile, "\\\\srv\\d\\a.txt")},
        {"\\\\", "a.txt", Message(MsgCannotCreateFile, "\\\\a.txt")},
        {"\\\\?\\", "a.txt", Message(MsgCannotCreateFile, "\\\\?\\a.txt")},
        {"\\\\.\\", "a.txt", Message(MsgCannotCreateFile, "\\\\.\\a.txt")},
        {"\\\\?\\UNC\\srv", "a.txt", Message(MsgCannotCreateFile, "\\\\?\\UNC\\srv\\a.txt")},
        {"\\\\srv", "d/e/", Message(MsgCannotCreateFolder, "\\\\srv\\d")},
        {"\\\\srv", "/", Message(MsgCannotCreateFolder, "\\\\srv\\")},
        // Empty server or share pieces: Windows would collapse the run of
        // separators and take the name's first piece for the share.
        {"\\\\srv\\\\", "a.txt", Message(MsgCannotCreateFile, "\\\\srv\\\\a.txt")},
        {"\\\\srv\\\\", "d/", Message(MsgCannotCreateFolder, "\\\\srv\\\\d")},
        {"\\\\\\srv", "a.txt", Message(MsgCannotCreateFile, "\\\\\\srv\\a.txt")},
        {"\\\\\\srv\\shr", "a.txt", Message(MsgCannotCreateFile, "\\\\\\srv\\shr\\a.txt")},
        // Short of their root as Windows reads them after "\\.\": "\\.\"
        // alone, where the name's first piece would be a device, and a
        // server without its share.
        {"\\\\.\\C:\\..", "pipe/x", Message(MsgCannotCreateFile, "\\\\.\\C:\\..\\pipe\\x")},
        {"\\\\.\\C:\\x\\..\\..", "d/", Message(MsgCannotCreateFolder, "\\\\.\\C:\\x\\..\\..\\d")},
        {"\\\\.\\UNC\\srv\\shr\\..", "a.txt",
         Message(MsgCannotCreateFile, "\\\\.\\UNC\\srv\\shr\\..\\a.txt")},
    };
    for (int codePage : winpath::ModelledCodePages()) {
        for (const Case& c : cases) {
            standin::Setup setup = Over(Zip({{"../skipped.txt", "s"}, {c.first, ""}, {"b.txt", "b"}}), c.folder);
            setup.codePage = codePage;
            std::set<std::string> before = Initial(setup);
            standin::Outcome outcome = standin::Run(setup);
            SCOPED_TRACE(testing::Message() << codePage << ": " << c.folder << " + " << c.first);
            EXPECT_EQ(outcome.code, 2);
            EXPECT_EQ(outcome.messages, std::vector<std::string>{c.message});
            EXPECT_EQ(outcome.filesUnzipped, 0);
            EXPECT_EQ(outcome.operations.size(), 0u);
            EXPECT_EQ(outcome.violations, std::vector<std::string>{});
            EXPECT_EQ(Added(before), std::set<std::string>{});
        }
    }
}

// A file entry with an empty name has the unzip folder itself for its path,
// and one whose last piece is a dot or blanks (which Windows drops) one of
// its folders: no file can be made there, and the run fails rather than
// drop the entry's data, without asking the system to open the folder (or
// a file of the folder's name) as the output file.
TEST(Walk, NameOfNoFileFailsTheRun) {
    struct Case {
        const char* name;
        const char* path;   // under the unzip folder, as the message shows it
    } cases[] = {
        {"", ""}, {".", "."}, {"  ", "  "}, {"d/.", "d\\."}, {"d/. ", "d\\. "}, {"a/ ", "a\\ "},
    };
    for (int codePage : winpath::ModelledCodePages()) {
        // Without an unzip folder the name is the whole path.
        for (const std::string folder : {"C:\\out", "C:\\out\\", "C:\\", ""}) {
            for (const Case& c : cases) {
                // "a" is a file by then: Windows would truncate it for "a/ ".
                standin::Setup setup =
                    Over(Zip({{"a", "a"}, {c.name, "lost"}, {"b.txt", "b"}}), folder);
                setup.codePage = codePage;
                standin::Outcome outcome = standin::Run(setup);
                std::string part = folder.empty() || folder.back() == '\\' ? folder : folder + "\\";
                SCOPED_TRACE(testing::Message() << codePage << ": " << folder << " + " << c.name);
                EXPECT_EQ(outcome.code, 2);
                EXPECT_EQ(outcome.messages, std::vector<std::string>{Message(MsgCannotCreateFile, part + c.path)});
                EXPECT_EQ(outcome.filesUnzipped, 1);
                EXPECT_EQ(outcome.violations, std::vector<std::string>{});
                EXPECT_EQ(standin::Current().Content(part + "a"), "a");
                EXPECT_EQ(standin::Current().Content(part + "b.txt"), "<none>");
            }
        }
    }
}

// What the folder walk asked the system, in order: "probe", "create" and
// "query" (whether a folder exists) with the path.
std::vector<std::string> FolderCalls(const standin::Outcome& outcome) {
    std::vector<std::string> calls;
    for (const standin::Operation& op : outcome.operations) {
        if (op.kind == standin::Operation::Probe) calls.push_back("probe " + op.path);
        if (op.kind == standin::Operation::MakeFolder) calls.push_back("create " + op.path);
        if (op.kind == standin::Operation::FolderQuery) calls.push_back("query " + op.path);
    }
    return calls;
}

struct FolderCase {
    const char* folder;
    const char* name;                  // of the one file entry, "data" in it
    std::vector<std::string> calls;    // FolderCalls
    const char* lands;                 // where the file (or a folder entry's folder) is, if anywhere
    std::string message;               // the run's one message; none: a success
    std::vector<std::pair<std::string, std::string>> existing = {};
};

void RunFolderCases(const std::vector<FolderCase>& cases) {
    for (const FolderCase& c : cases) {
        standin::Setup setup = Over(Zip({{c.name, "data"}}), c.folder);
        setup.overwrite = true;   // no probe of the file itself
        setup.existing = c.existing;
        standin::Outcome outcome = standin::Run(setup);
        SCOPED_TRACE(std::string(c.folder) + " + " + c.name);
        EXPECT_EQ(FolderCalls(outcome), c.calls);
        EXPECT_EQ(outcome.violations, std::vector<std::string>{});
        if (c.lands)
            EXPECT_EQ(standin::Current().Content(c.lands), EndsInSeparator(c.name) ? "<folder>" : "data");
        if (c.message.empty()) {
            EXPECT_EQ(outcome.code, 0);
            EXPECT_EQ(outcome.messages, std::vector<std::string>{});
        } else {
            EXPECT_EQ(outcome.code, 2);
            EXPECT_EQ(outcome.messages, std::vector<std::string>{c.message});
            EXPECT_EQ(outcome.filesUnzipped, 0);
        }
    }
}

// The walk starts behind the root as the root rule reads it: a bare drive,
// a server and its share, a namespace prefix with its drive, device or
// "UNC" with server and share are never probed or created (the stand-in
// also counts any call about a root or a part of one as a violation).
TEST(Walk, EveryRootFormWalksFromBehindItsRoot) {
    standin::Prepare();
    const std::vector<FolderCase> cases = {
        {"C:\\out", "d/e.txt", {"probe C:\\out", "create C:\\out", "probe C:\\out\\d", "create C:\\out\\d"},
         "C:\\out\\d\\e.txt"},
        {"C:\\", "d/e.txt", {"probe C:\\d", "create C:\\d"}, "C:\\d\\e.txt"},
        {"C:", "d/e.txt", {"probe C:\\d", "create C:\\d"}, "C:\\d\\e.txt"},
        {"C:rel", "d/e.txt", {"probe C:rel", "create C:rel", "probe C:rel\\d", "create C:rel\\d"},
         "C:\\stub\\rel\\d\\e.txt"},
        {"\\", "d/e.txt", {"probe \\d", "create \\d"}, "C:\\d\\e.txt"},
        {"out", "d/e.txt", {"probe out", "create out", "probe out\\d", "create out\\d"}, "C:\\stub\\out\\d\\e.txt"},
        {"\\\\srv\\shr", "d/e.txt", {"probe \\\\srv\\shr\\d", "create \\\\srv\\shr\\d"}, "\\\\srv\\shr\\d\\e.txt"},
        {"\\\\?\\C:\\", "d/e.txt", {"probe \\\\?\\C:\\d", "create \\\\?\\C:\\d"}, "C:\\d\\e.txt"},
        {"\\\\?\\C:\\out", "d/e.txt",
         {"probe \\\\?\\C:\\out", "create \\\\?\\C:\\out", "probe \\\\?\\C:\\out\\d", "create \\\\?\\C:\\out\\d"},
         "C:\\out\\d\\e.txt"},
        {"\\\\.\\C:\\out", "d/e.txt",
         {"probe \\\\.\\C:\\out", "create \\\\.\\C:\\out", "probe \\\\.\\C:\\out\\d", "create \\\\.\\C:\\out\\d"},
         "C:\\out\\d\\e.txt"},
        {"\\?\?\\C:\\out", "d/e.txt",
         {"probe \\?\?\\C:\\out", "create \\?\?\\C:\\out", "probe \\?\?\\C:\\out\\d", "create \\?\?\\C:\\out\\d"},
         "C:\\out\\d\\e.txt"},
        {"\\\\?\\UNC\\srv\\shr\\x", "d/e.txt",
         {"probe \\\\?\\UNC\\srv\\shr\\x", "create \\\\?\\UNC\\srv\\shr\\x", "probe \\\\?\\UNC\\srv\\shr\\x\\d",
          "create \\\\?\\UNC\\srv\\shr\\x\\d"},
         "\\\\srv\\shr\\x\\d\\e.txt"},
        {"\\\\.\\UNC\\srv\\shr\\x", "d/e.txt",
         {"probe \\\\.\\UNC\\srv\\shr\\x", "create \\\\.\\UNC\\srv\\shr\\x", "probe \\\\.\\UNC\\srv\\shr\\x\\d",
          "create \\\\.\\UNC\\srv\\shr\\x\\d"},
         "\\\\srv\\shr\\x\\d\\e.txt"},
        // A device holds no folder: asked whether one exists, then refused.
        {"\\\\.\\pipe\\x", "e.txt", {"probe \\\\.\\pipe\\x", "create \\\\.\\pipe\\x", "query \\\\.\\pipe\\x"},
         nullptr, Message(MsgCannotCreateFolder, "\\\\.\\pipe\\x")},
    };
    RunFolderCases(cases);
}

// A "." or ".." piece, where Windows normalises it, names a folder that
// the walk has dealt with (or a root, which a directory search never finds
// and creating fails): the walk does not ask about it.  A file where a
// folder should be is still left alone, and the file's creation fails.
// After "\\?\" nothing normalises a "." away: it is a name, the search
// finds a folder's own "." entry, but no folder or file can be made
// through it, and a folder whose creation fails counts as present only
// when the system says that a folder of that name exists.
TEST(Walk, FolderThatExistsCountsHoweverWritten) {
    standin::Prepare();
    const std::vector<FolderCase> cases = {
        // bsdtar's "./" entries under a drive root and a share.
        {"C:\\", "./a/b.txt", {"probe C:\\.\\a", "create C:\\.\\a"}, "C:\\a\\b.txt"},
        {"C:\\", "./", {}, nullptr},
        {"\\\\srv\\shr", "./a/b.txt", {"probe \\\\srv\\shr\\.\\a", "create \\\\srv\\shr\\.\\a"},
         "\\\\srv\\shr\\a\\b.txt"},
        // Unzip folders that reach their root again.
        {"C:\\.\\x", "b.txt", {"probe C:\\.\\x", "create C:\\.\\x"}, "C:\\x\\b.txt"},
        {"\\\\srv\\shr\\.\\x", "b.txt", {"probe \\\\srv\\shr\\.\\x", "create \\\\srv\\shr\\.\\x"},
         "\\\\srv\\shr\\x\\b.txt"},
        {"C:\\out", "./b.txt", {"probe C:\\out", "create C:\\out"}, "C:\\out\\b.txt"},
        // A file where a folder should be.
        {"C:\\.\\x", "b.txt", {"probe C:\\.\\x"}, nullptr, Message(MsgCannotCreateFile, "C:\\.\\x\\b.txt"),
         {{"C:\\x", "a file"}}},
        {"C:\\", "./f/b.txt", {"probe C:\\.\\f"}, nullptr, Message(MsgCannotCreateFile, "C:\\.\\f\\b.txt"),
         {{"C:\\f", "a file"}}},
        // Not normalised after "\\?\".
        {"\\\\?\\C:\\out", "./b.txt", {"probe \\\\?\\C:\\out", "create \\\\?\\C:\\out", "probe \\\\?\\C:\\out\\."},
         nullptr, Message(MsgCannotCreateFile, "\\\\?\\C:\\out\\.\\b.txt")},
        {"\\\\?\\C:\\.\\x", "b.txt", {"probe \\\\?\\C:\\.", "create \\\\?\\C:\\.", "query \\\\?\\C:\\."}, nullptr,
         Message(MsgCannotCreateFolder, "\\\\?\\C:\\.")},
        {"\\?\?\\C:\\", "./a/", {"probe \\?\?\\C:\\.", "create \\?\?\\C:\\.", "query \\?\?\\C:\\."}, nullptr,
         Message(MsgCannotCreateFolder, "\\?\?\\C:\\.")},
    };
    RunFolderCases(cases);
}

// A folder entry makes folders only: when a file has the name of its last
// folder, nothing else would fail, and the run ends as when that folder
// cannot be made, naming it.  Under a file, a file entry still fails with
// its own creation, a deeper folder with that folder's.
TEST(Walk, FolderEntryWhereAFileIsFailsTheRun) {
    standin::Prepare();
    const std::vector<std::pair<std::string, std::string>> file = {{"C:\\out\\a", "a file"}};
    const std::vector<FolderCase> cases = {
        {"C:\\out", "a/", {"probe C:\\out", "probe C:\\out\\a"}, nullptr,
         Message(MsgCannotCreateFolder, "C:\\out\\a"), file},
        {"C:\\out", "a/./", {"probe C:\\out", "probe C:\\out\\a"}, nullptr,
         Message(MsgCannotCreateFolder, "C:\\out\\a"), file},
        {"C:\\out", "a//", {"probe C:\\out", "probe C:\\out\\a"}, nullptr,
         Message(MsgCannotCreateFolder, "C:\\out\\a"), file},
        {"C:\\out", "a/b.txt", {"probe C:\\out", "probe C:\\out\\a"}, nullptr,
         Message(MsgCannotCreateFile, "C:\\out\\a\\b.txt"), file},
        {"C:\\out", "a/c/",
         {"probe C:\\out", "probe C:\\out\\a", "probe C:\\out\\a\\c", "create C:\\out\\a\\c", "query C:\\out\\a\\c"},
         nullptr, Message(MsgCannotCreateFolder, "C:\\out\\a\\c"), file},
        // The unzip folder itself is the folder entry's last folder.
        {"C:\\out", "/", {"probe C:\\out"}, nullptr, Message(MsgCannotCreateFolder, "C:\\out"),
         {{"C:\\out", "a file"}}},
        {"C:\\out", "./", {"probe C:\\out"}, nullptr, Message(MsgCannotCreateFolder, "C:\\out"),
         {{"C:\\out", "a file"}}},
        // A folder of that name is what the entry asks for.
        {"C:\\out", "a/", {"probe C:\\out", "probe C:\\out\\a"}, "C:\\out\\a", "", {{"C:\\out\\a\\", ""}}},
        {"\\\\?\\C:\\out", "./", {"probe \\\\?\\C:\\out", "probe \\\\?\\C:\\out\\."}, nullptr, "",
         {{"C:\\out\\", ""}}},
    };
    RunFolderCases(cases);
}

// After "\\.\" Windows normalises with "\\.\" alone as the root: "C:\." is
// the volume, and ".." climbs over the drive, "UNC", server and share.
// The walk asks about no volume, no root and nothing short of one, however
// the folder is written; the root is made of the pieces that stay.
TEST(Walk, DeviceNamespaceFolderWalksBelowItsResolvedRoot) {
    standin::Prepare();
    const std::vector<FolderCase> cases = {
        {"\\\\.\\C:\\", "./a/b.txt", {"probe \\\\.\\C:\\.\\a", "create \\\\.\\C:\\.\\a"}, "C:\\a\\b.txt"},
        {"\\\\.\\C:\\", "./", {}, nullptr},
        {"\\\\.\\C:\\", "./a/", {"probe \\\\.\\C:\\.\\a", "create \\\\.\\C:\\.\\a"}, "C:\\a"},
        {"\\\\.\\C:\\.", "b.txt", {}, "C:\\b.txt"},
        {"\\\\.\\.\\C:\\x", "b.txt", {"probe \\\\.\\.\\C:\\x", "create \\\\.\\.\\C:\\x"}, "C:\\x\\b.txt"},
        {"\\\\.\\C:\\..\\D:\\d", "e.txt", {"probe \\\\.\\C:\\..\\D:\\d", "create \\\\.\\C:\\..\\D:\\d"},
         "D:\\d\\e.txt"},
        {"\\\\.\\C:\\x\\..\\..\\D:", "./e.txt", {}, "D:\\e.txt"},
        {"\\\\.\\UNC\\srv\\x\\..\\shr\\.\\y", "d/e.txt",
         {"probe \\\\.\\UNC\\srv\\x\\..\\shr\\.\\y", "create \\\\.\\UNC\\srv\\x\\..\\shr\\.\\y",
          "probe \\\\.\\UNC\\srv\\x\\..\\shr\\.\\y\\d", "create \\\\.\\UNC\\srv\\x\\..\\shr\\.\\y\\d"},
         "\\\\srv\\shr\\y\\d\\e.txt"},
        {"\\\\.\\UNC\\srv\\x\\..\\..\\srv\\shr", "./e.txt", {}, "\\\\srv\\shr\\e.txt"},
    };
    RunFolderCases(cases);
}

// The walk makes exactly the folders on the way to the path as Windows
// resolves it: a folder that a later ".." climbs back over is never asked
// about (Windows' normalisation goes by the text alone, so CreateDirectory
// of "C:\a\..\x" makes C:\x whether C:\a exists or not).  A piece of dots
// and blanks is read as the exclusion rule reads it: n >= 2 dots climb
// n - 1 folders, blanks alone stay.  After "\\?\" "." and ".." are names:
// the search finds a folder's own ".." entry, but nothing can be made
// through it.
TEST(Walk, FolderWithParentPiecesMakesOnlyItsWay) {
    standin::Prepare();
    const std::vector<FolderCase> cases = {
        {"C:\\a\\..\\x", "b.txt", {"probe C:\\a\\..\\x", "create C:\\a\\..\\x"}, "C:\\x\\b.txt"},
        {"C:\\a\\b\\..\\..\\x\\.\\y", "d/e.txt",
         {"probe C:\\a\\b\\..\\..\\x", "create C:\\a\\b\\..\\..\\x", "probe C:\\a\\b\\..\\..\\x\\.\\y",
          "create C:\\a\\b\\..\\..\\x\\.\\y", "probe C:\\a\\b\\..\\..\\x\\.\\y\\d",
          "create C:\\a\\b\\..\\..\\x\\.\\y\\d"},
         "C:\\x\\y\\d\\e.txt"},
        {"C:\\a\\b\\..\\c", "e.txt",
         {"probe C:\\a", "create C:\\a", "probe C:\\a\\b\\..\\c", "create C:\\a\\b\\..\\c"}, "C:\\a\\c\\e.txt"},
        {"C:\\..\\x", "b.txt", {"probe C:\\..\\x", "create C:\\..\\x"}, "C:\\x\\b.txt"},
        {"C:\\a\\..", "b.txt", {}, "C:\\b.txt"},
        {"C:\\a\\b\\...\\x", "e.txt", {"probe C:\\a\\b\\...\\x", "create C:\\a\\b\\...\\x"}, "C:\\x\\e.txt"},
        {"C:\\a\\. .\\x", "e.txt", {"probe C:\\a\\. .\\x", "create C:\\a\\. .\\x"}, "C:\\x\\e.txt"},
        {"C:\\a\\ \\x", "e.txt", {"probe C:\\a", "create C:\\a", "probe C:\\a\\ \\x", "create C:\\a\\ \\x"},
         "C:\\a\\x\\e.txt"},
        {"\\\\srv\\shr\\a\\..\\x", "b.txt", {"probe \\\\srv\\shr\\a\\..\\x", "create \\\\srv\\shr\\a\\..\\x"},
         "\\\\srv\\shr\\x\\b.txt"},
        {"a\\..\\x", "b.txt", {"probe a\\..\\x", "create a\\..\\x"}, "C:\\stub\\x\\b.txt"},
        {"C:a\\..\\..\\x", "b.txt", {"probe C:a\\..\\..\\x", "create C:a\\..\\..\\x"}, "C:\\x\\b.txt"},
        {"\\\\?\\C:\\a\\..\\x", "b.txt",
         {"probe \\\\?\\C:\\a", "create \\\\?\\C:\\a", "probe \\\\?\\C:\\a\\..", "probe \\\\?\\C:\\a\\..\\x",
          "create \\\\?\\C:\\a\\..\\x", "query \\\\?\\C:\\a\\..\\x"},
         nullptr, Message(MsgCannotCreateFolder, "\\\\?\\C:\\a\\..\\x")},
    };
    RunFolderCases(cases);
}

}  // namespace
