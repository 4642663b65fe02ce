// The command that starts the archiver: the program part of its registered
// open command and our own path in double quotes.
#include "ui.h"

int AssembleArchiverCommand(char* command, uint32_t size, const char* ownPath, int zipExtension) {
    // The registered value's own arguments (its "%1" placeholder and the
    // like) are dropped at the first blank, quoting or not.
    uint32_t used = 0;
    while (command[used] && command[used] != ' ') ++used;
    command[used] = 0;
    // An empty value, or one that starts with a blank, names no program:
    // what would remain is only our own path, which must not be run.
    if (used == 0) return 0;

    // Program, blank, quote, path, quote, NUL.  A longer command is refused
    // rather than cut: a cut program part or path would start something else.
    const uint32_t closing = 2;   // the closing quote and the NUL
    if (used + 2 + closing > size) return 0;
    command[used++] = ' ';
    command[used++] = '"';
    uint32_t pathStart = used;
    for (const char* from = ownPath; *from; ++from) {
        if (used + 1 + closing > size) return 0;
        command[used++] = *from;
    }
    // A spanned set of .ZIP files: the archive is the .zip file beside us.
    if (zipExtension && used - pathStart >= 3) {
        command[used - 3] = 'z';
        command[used - 2] = 'i';
        command[used - 1] = 'p';
    }
    command[used++] = '"';
    command[used] = 0;
    return 1;
}
