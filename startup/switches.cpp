// The command line: the program name, "-info" and the AUTO / NOAUTO switch.
#include "startup.h"

// A quoted program name ends at the next double quote, an unquoted one at
// the first blank; the search starts at the second character.
char* SplitCommandLine(char* line) {
    if (line[0] == 0) return line;
    char end = line[0] == '"' ? '"' : ' ';
    char* at = line + 1;
    while (*at && *at != end) ++at;
    return *at ? at + 1 : at;
}

// Case-sensitive, anywhere, inside a word too.  BlocksDiffer stops at the
// first difference, so the text's NUL is never passed.
int HasInfoSwitch(const char* arguments) {
    for (const char* at = arguments; *at; ++at)
        if (!BlocksDiffer(at, "-info", 5)) return 1;
    return 0;
}

static uint32_t TextLength(const char* text) {
    uint32_t length = 0;
    while (text[length]) ++length;
    return length;
}

void ParseAutoSwitch(char* arguments) {
    char* option = arguments;
    while (*option && *option != '-' && *option != '/') ++option;
    if (!*option) return;
    char* rest = option + 1;
    if (TextLength(rest) < 4) return;   // fewer characters than the shorter keyword

    // Bit 0x20 is cleared in every byte of the word, letters or not: only a
    // blank or the end of the text ends it.
    for (char* at = rest; *at && *at != ' '; ++at) *at = static_cast<char>(*at & ~0x20);

    const char* noAuto = MessageTableEntry(MsgNoAutoKeyword);
    if (!BlocksDiffer(rest, noAuto, TextLength(noAuto))) {
        AutoMode = 0;
        return;
    }
    const char* autoWord = MessageTableEntry(MsgAutoKeyword);
    uint32_t autoLength = TextLength(autoWord);
    if (BlocksDiffer(rest, autoWord, autoLength)) return;
    AutoMode = 1;

    char* folder = rest + autoLength;
    while (*folder == ' ') ++folder;
    if (!*folder) return;
    uint32_t length;
    if (*folder == '"') {
        ++folder;
        length = 0;
        while (folder[length] && folder[length] != '"') ++length;
    } else {
        length = TextLength(folder);
    }
    // A folder that cannot fit is not taken at all: cutting it would name
    // another folder.  UnzipFolder then keeps the text block's value.
    if (length > UnzipFolderSize - 1) return;
    BlockCopy(UnzipFolder, folder, length);
    UnzipFolder[length] = 0;
}
