/*
 * Checks AssembleArchiverCommand, which rewrites a registered archiver command held in a fixed
 * buffer into the registered program part, a blank, and the own path in quotes, with the path's
 * extension replaced by .zip when zipExtension is set. A table drives the ordinary cases. Two
 * further tests push the buffer to its limit and expect a refusal, a return of 0, rather than a
 * cut command or any write past ArchiverCommandSize.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "ui/ui.h"

namespace {

// One row: the registry value placed in the buffer, the path to quote, whether the zip name is
// wanted, the expected return, and the expected command, which is checked only when that return is
// 1.
struct CommandCase {
    const char* name;
    std::string registered;
    std::string ownPath;
    int zipExtension;
    int ready;
    std::string command;   // when ready
};

const std::string kStub = "C:\\Setup\\SETUP.EXE";

// The rows show how the program part is taken: everything up to the first blank, so "%1" is
// dropped and a quoted path with a blank is cut inside its quotes; an empty value or one beginning
// with a blank is refused.
const CommandCase kCommandCases[] = {
    {"program and placeholder", "C:\\Tools\\arch.exe \"%1\"", kStub, 0, 1,
     "C:\\Tools\\arch.exe \"C:\\Setup\\SETUP.EXE\""},
    {"program alone", "C:\\Tools\\arch.exe", kStub, 0, 1,
     "C:\\Tools\\arch.exe \"C:\\Setup\\SETUP.EXE\""},
    {"quoted path is cut at its blank", "\"C:\\Program Files\\arch.exe\" \"%1\"", kStub, 0, 1,
     "\"C:\\Program \"C:\\Setup\\SETUP.EXE\""},
    {"spanned .ZIP set names the zip file", "arch.exe %1", kStub, 1, 1,
     "arch.exe \"C:\\Setup\\SETUP.zip\""},
    {"zip replaces whatever the extension was", "arch.exe", "C:\\a\\b.exe", 1, 1,
     "arch.exe \"C:\\a\\b.zip\""},
    {"empty value starts nothing", "", kStub, 0, 0, ""},
    {"value beginning with a blank starts nothing", " C:\\Tools\\arch.exe", kStub, 0, 0, ""},
};

TEST(ArchiverCommand, AssemblesProgramPartAndQuotedOwnPath) {
    for (const CommandCase& c : kCommandCases) {
        // Zero-filled, because std::string::copy adds no NUL; the zeros behind the copied value
        // terminate it.
        char command[ArchiverCommandSize] = {};
        c.registered.copy(command, c.registered.size());
        int ready = AssembleArchiverCommand(command, sizeof command, c.ownPath.c_str(), c.zipExtension);
        EXPECT_EQ(ready, c.ready) << c.name;
        if (c.ready) EXPECT_EQ(std::string(command), c.command) << c.name;
    }
}

// The command must fit in its 264 bytes with the NUL: program, blank, two
// quotes and the path.  One byte more is refused, never written past.
TEST(ArchiverCommand, RefusesACommandThatWouldNotFit) {
    // With this 207-character path, fixed is 211, so in a 264-byte command a 53-byte program fits
    // exactly and a 54-byte one is refused.
    std::string path = "C:\\" + std::string(200, 'p') + ".exe";   // 207 characters
    const size_t fixed = 1 + 2 + path.size() + 1;                 // blank, quotes, NUL
    for (size_t programLength : {ArchiverCommandSize - fixed, ArchiverCommandSize - fixed + 1}) {
        char buffer[ArchiverCommandSize + 16];
        // The 16 bytes past ArchiverCommandSize are a guard filled with 0x7f; the loop below
        // requires that none of them changes.
        std::fill(std::begin(buffer), std::end(buffer), '\x7f');
        std::string program(programLength, 'a');
        program.copy(buffer, program.size());
        buffer[program.size()] = 0;
        // Only ArchiverCommandSize is passed as the size, so the guard lies outside what the call
        // is allowed to write.
        int ready = AssembleArchiverCommand(buffer, ArchiverCommandSize, path.c_str(), 0);
        bool fits = programLength + fixed <= ArchiverCommandSize;
        EXPECT_EQ(ready, fits ? 1 : 0) << programLength;
        if (fits) EXPECT_EQ(std::string(buffer), program + " \"" + path + "\"");
        for (size_t i = ArchiverCommandSize; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], '\x7f') << "written past the command at " << i;
    }
}

// A registered value that fills the whole 261-byte read leaves no room for
// our path: refused rather than cut.
TEST(ArchiverCommand, LongestRegisteredProgramIsRefused) {
    char command[ArchiverCommandSize] = {};
    // ArchiverRegistryReadSize - 1 characters is the longest value the read can hold with its NUL,
    // and it leaves too little room for the blank, the quotes and the stub path.
    std::string program(ArchiverRegistryReadSize - 1, 'a');
    program.copy(command, program.size());
    EXPECT_EQ(AssembleArchiverCommand(command, sizeof command, kStub.c_str(), 0), 0);
}

}  // namespace
