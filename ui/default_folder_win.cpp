// The folder proposed when neither the settings nor the AUTO switch name
// one: TMP, else TEMP, else a TEMP folder under the Windows folder.  Also the
// test for double-byte characters that hold a separator byte, which a path
// on such a code page cannot be trusted to split correctly.
#include "ui.h"

#include "../startup/startup.h"
#include "../unzip/unzip.h"

enum {
    CandidateSize = 264,
    // 260 characters and the NUL; GetEnvironmentVariableA answers the size
    // it needs (more than this) for a longer value and leaves it unread.
    EnvironmentReadSize = 261,
    // Room for "\TEMP" and the NUL behind the Windows folder.
    WindowsFolderReadSize = 250,
};

int HasDbcsSeparator(const char* text) {
    if (!text || !*text) return 0;
    const char* at = text;
    while (*at) {
        const char* next = CharNextA(at);
        if (next - at > 1) {
            if (at[0] == '/' || at[0] == '\\' || at[1] == '/' || at[1] == '\\') return 1;
        }
        if (next == at) break;
        at = next;
    }
    return 0;
}

DWORD ReadEnvironmentValue(const char* name, char* buffer, DWORD size) {
    return GetEnvironmentVariableA(name, buffer, size);
}

int GetEnvFolder(const char* name, char* buffer) {
    DWORD length = ReadEnvironmentValue(name, buffer, EnvironmentReadSize);
    // A value that did not fit was not read at all: pass it over.
    if (length == 0 || length >= EnvironmentReadSize) return 0;
    if (buffer[0] == 0) return 0;
    return !HasDbcsSeparator(buffer);
}

int EnsureTempSubfolder(char* path) {
    EnsureTrailingSeparator(path);
    const char* name = MessageTableEntry(MsgTempFolderName);
    BlockCopy(path + TextLength(path), name, TextLength(name) + 1);
    uint32_t folderWord = 0;
    if (ProbePath(path, &folderWord) != 0) return MakeFolder(path) == 0;
    return folderWord == FILE_ATTRIBUTE_DIRECTORY;
}

int GetWindowsTempFolder(char* buffer) {
    UINT length = GetWindowsDirectoryA(buffer, WindowsFolderReadSize);
    if (length == 0 || length >= WindowsFolderReadSize) return 0;
    // Made before the double-byte test: such a folder is created but not
    // proposed.
    if (!EnsureTempSubfolder(buffer)) return 0;
    if (HasDbcsSeparator(buffer)) return 0;
    return 1;
}

int ChooseDefaultFolder(char* destination) {
    char candidate[CandidateSize];
    candidate[0] = 0;
    if (!GetEnvFolder("TMP", candidate) && !GetEnvFolder("TEMP", candidate) &&
        !GetWindowsTempFolder(candidate))
        return 0;
    StripTrailingBackslash(candidate);
    BlockCopy(destination, candidate, TextLength(candidate) + 1);
    return 1;
}
