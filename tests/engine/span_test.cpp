// Spanned sets: disk numbers from volume labels, and the set's file name on
// each disk.
#include <gtest/gtest.h>

#include <string>

#include "standin.h"
#include "startup/startup.h"
#include "unzip/unzip.h"

namespace {

TEST(DiskLabel, NumberAfterPrefixAndSeparator) {
    struct Case {
        const char* label;
        uint16_t expected;
    } cases[] = {
        {"PKBACK# 002", 2},
        {"PKBACK#.002", 2},
        {"PKBACK# 1", 1},
        {"PKBACK#  12", 12},
        {"PKBACK# DISK 002", 2},        // a word before the digits
        {"PKBACK# 002A", 2},            // a letter ends the number
        {"PKBACK# 1.2", 1},
        {"PKBACK#XY 7", 7},             // passed over up to the separator
        {"PKBACK#.A 3 4", 3},
        {"PKBACK# 0", 0},
        {"PKBACK# 65534", 65534},
        // Reduced to 16 bits; 65535 is the unusable mark itself.
        {"PKBACK# 65535", 0xFFFF},
        {"PKBACK# 65536", 0},
        {"PKBACK# 65537", 1},
        {"PKBACK# 4294967298", 2},
        {"PKBACK# 12345678901234567890", 2770},
        // Unusable labels.
        {"PKBACK#002", 0xFFFF},         // no blank or point after the prefix
        {"PKBACK#", 0xFFFF},
        {"pkback# 002", 0xFFFF},        // prefix case differs
        {"PKBack# 002", 0xFFFF},
        {"XPKBACK# 1", 0xFFFF},
        {"PKBACK", 0xFFFF},
        {"", 0xFFFF},
        {"PKBACK# ", 0xFFFF},           // separator but no digit
        {"PKBACK#.DISK", 0xFFFF},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseDiskLabel(c.label), c.expected) << '"' << c.label << '"';
}

TEST(SetFileName, ExtensionReplacesTheNamesOwn) {
    struct Case {
        const char* ownPath;
        int useExe;
        const char* expected;
    } cases[] = {
        {"A:\\SETUP.EXE", 1, "A:\\SETUP.EXE"},
        {"A:\\SETUP.EXE", 0, "A:\\SETUP.ZIP"},
        {"A:\\setup.exe", 0, "A:\\setup.ZIP"},        // the name keeps its case
        {"A:\\DIR\\SETUP.TAR.EXE", 0, "A:\\DIR\\SETUP.TAR.ZIP"},
        {"A:\\X.E", 1, "A:\\X.EXE"},
        {"A:\\SETUP.", 0, "A:\\SETUP.ZIP"},
        // No point in the name: the extension is appended; a point in a
        // folder name is not the name's.
        {"A:\\SETUP", 1, "A:\\SETUP.EXE"},
        {"A:\\DISK.1\\SETUP", 0, "A:\\DISK.1\\SETUP.ZIP"},
        {"A:/DISK.1/SETUP", 0, "A:/DISK.1/SETUP.ZIP"},
    };
    for (const Case& c : cases) {
        char setPath[SetFileNameSize];
        FormSetFileName(setPath, c.ownPath, c.useExe);
        EXPECT_STREQ(setPath, c.expected) << c.ownPath;
    }
}

// On code page 932 the second byte of ソ (0x83 0x5C) is no separator: the
// point before it is the name's own.
TEST(SetFileName, DoubleByteNameOnCodePage932) {
    standin::Prepare(932);
    char setPath[SetFileNameSize];
    FormSetFileName(setPath, "A:\\DISK.1\\SETUP.\x83\x5C", 0);
    EXPECT_STREQ(setPath, "A:\\DISK.1\\SETUP.ZIP");
    FormSetFileName(setPath, "A:\\D.1\\\x95\x5C\x8E\xA6", 1);   // 表示, no point
    EXPECT_STREQ(setPath, "A:\\D.1\\\x95\x5C\x8E\xA6.EXE");
    standin::Prepare(1252);
}

TEST(SetFileName, LongestOwnPathFits) {
    std::string own = "A:\\" + std::string(OwnPathSize - 1 - 3, 'N');
    ASSERT_EQ(own.size(), 260u);
    std::string buffer(SetFileNameSize + 8, '#');
    FormSetFileName(&buffer[0], own.c_str(), 1);
    EXPECT_STREQ(buffer.c_str(), (own + ".EXE").c_str());
    EXPECT_EQ(buffer.substr(SetFileNameSize), std::string(8, '#'));
}

}  // namespace
