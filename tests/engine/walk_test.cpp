// The record walk, entry extraction, folders and files, run natively over
// the in-memory stand-in: what lands where, what the run reports, and that
// no path the engine touches leads outside the unzip folder.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "standin.h"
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

}  // namespace
