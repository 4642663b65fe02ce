// The command that starts the archiver: the program part of its registered
// open command and our own path in double quotes.
#include "ui.h"

static uint32_t TextLength(const char* text) {
    uint32_t length = 0;
    while (text[length]) ++length;
    return length;
}

int AssembleArchiverCommand(char* command, uint32_t size, const char* ownPath, int zipExtension) {
    // The registered value's own arguments (its "%1" placeholder and the
    // like) are dropped at the first blank, quoting or not.
    uint32_t kept = 0;
    while (command[kept] && command[kept] != ' ') ++kept;
    command[kept] = 0;
    // An empty value, or one that starts with a blank, names no program:
    // what would remain is only our own path, which must not be run.
    if (kept == 0) return 0;

    uint32_t pathLength = TextLength(ownPath);
    // program, blank, quote, path, quote, NUL.  A longer command is refused
    // rather than cut: a cut program part or path would start something else.
    if (size < kept + pathLength + 4) return 0;

    char* at = command + kept;
    *at++ = ' ';
    *at++ = '"';
    for (uint32_t i = 0; i < pathLength; ++i) *at++ = ownPath[i];
    // A spanned set of .ZIP files: the archive is the .zip file beside us.
    if (zipExtension && pathLength >= 3) {
        at[-3] = 'z';
        at[-2] = 'i';
        at[-1] = 'p';
    }
    *at++ = '"';
    *at = 0;
    return 1;
}
