// File-system helpers, the output file and its times.
#include "unzip.h"

#include "../startup/startup.h"

// 0 when a file or folder of that name exists, 1 when nothing does; the
// folder word learns only that what exists is a folder.
int ProbePath(const char* path, uint32_t* folderWord) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE) return 1;
    if (folderWord && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        *folderWord = FILE_ATTRIBUTE_DIRECTORY;
    FindClose(search);
    return 0;
}

char* GetCurrentFolder(char* buffer, uint32_t length) {
    GetCurrentDirectoryA(length, buffer);
    return buffer;
}

// 1 on every failure, an existing folder of that name included.
int MakeFolder(const char* path) { return CreateDirectoryA(path, nullptr) ? 0 : 1; }

// The DOS date and time are local time.  A date the system cannot convert
// (30 February survives the clamping) leaves the times the file got when it
// was created.
int StampFileTime(int file, uint16_t date, uint16_t time) {
    FILETIME local, universal;
    if (DosDateTimeToFileTime(date, time, &local) && LocalFileTimeToFileTime(&local, &universal))
        SetFileTime(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(file)), &universal, &universal,
                    &universal);
    return 1;
}

HCURSOR SwitchCursor(HCURSOR cursor) { return SetCursor(cursor); }

// Copies text into cut (EntryPathSize bytes), shortened where the message
// formatted with it would not fit into size bytes.  reserve: what the
// message's other placeholders may add beyond their own length.
const char* FitMessageArgument(char* cut, const char* text, uint32_t size, const char* format,
                               uint32_t reserve) {
    int room = static_cast<int>(size) - 1 - lstrlenA(format) - static_cast<int>(reserve);
    if (room > EntryPathSize - 1) room = EntryPathSize - 1;
    if (room < 0) room = 0;
    lstrcpynA(cut, text, room + 1);
    return cut;
}

// Message `index`, whose one placeholder is a %s, with text into buffer.
void FormatMessageWithText(char* buffer, uint32_t size, int index, const char* text) {
    const char* format = MessageTableEntry(index);
    char cut[EntryPathSize];
    wsprintfA(buffer, format, FitMessageArgument(cut, text, size, format, 0));
}

// An existing file of that name is truncated; a failure ends the run.
void CreateOutputFile() {
    lstrcpyA(CurrentEntry.EntryDisplayPath, CurrentEntry.EntryPath);
    OutputFileHandle = _lcreat(CurrentEntry.EntryDisplayPath, 0);
    if (OutputFileHandle == HFILE_ERROR) {
        FormatMessageWithText(MessageBuffer, MessageBufferSize, MsgCannotCreateFile,
                              CurrentEntry.EntryDisplayPath);
        FatalError(MessageBuffer);
    }
}

// The header keeps its words; clamped copies are stamped.
int StampEntryTime() {
    uint16_t date = CurrentEntry.Header.Date;
    uint16_t time = CurrentEntry.Header.Time;
    ClampDosDateTime(&date, &time);
    return StampFileTime(OutputFileHandle, date, time);
}
