// The output file, its times, the existence probe, and the messages that
// name a path.
#include "unzip.h"

#include "../startup/startup.h"

// 0 when a file or folder of that name exists, 1 when nothing does; the
// folder word learns only that what exists is a folder.  FindFirstFileA
// takes '*' and '?' in the last component as wildcards, and the NT family
// '<', '>' and '"' too, so it would answer for some other file; no file can
// have these characters in its name, so nothing of that name exists, and
// creating it fails later with its own message.
int ProbePath(const char* path, uint32_t* folderWord) {
    for (const char* at = FileNamePart(path); *at; ++at)
        if (*at == '*' || *at == '?' || *at == '<' || *at == '>' || *at == '"') return 1;
    uint32_t attributes;
    if (!FindPathAttributes(path, &attributes)) return 1;
    if (folderWord && (attributes & FolderAttribute)) *folderWord = FolderAttribute;
    return 0;
}

// Copies text into cut (EntryPathSize bytes), shortened where the message
// formatted with it would not fit into size bytes, and never inside a
// double-byte character.  reserve: what the message's other placeholders
// may add beyond their own length.
const char* FitMessageArgument(char* cut, const char* text, uint32_t size, const char* format,
                               uint32_t reserve) {
    int room = static_cast<int>(size) - 1 - static_cast<int>(TextLength(format)) -
               static_cast<int>(reserve);
    if (room > EntryPathSize - 1) room = EntryPathSize - 1;
    uint32_t length = WholeCharactersWithin(text, room);
    BlockCopy(cut, text, length);
    cut[length] = 0;
    return cut;
}

// Message `index`, whose one placeholder is a %s, with text into buffer.
void FormatMessageWithText(char* buffer, uint32_t size, int index, const char* text) {
    const char* format = MessageTableEntry(index);
    char cut[EntryPathSize];
    FormatText(buffer, format, FitMessageArgument(cut, text, size, format, 0));
}

// An existing file of that name is truncated; a failure ends the run.
void CreateOutputFile() {
    BlockCopy(CurrentEntry.EntryDisplayPath, CurrentEntry.EntryPath,
              TextLength(CurrentEntry.EntryPath) + 1);
    OutputFileHandle = CreateFileForOutput(CurrentEntry.EntryDisplayPath);
    if (OutputFileHandle == FileError) CannotCreateOutputFile(CurrentEntry.EntryDisplayPath);
}

void CannotCreateOutputFile(const char* path) {
    FormatMessageWithText(MessageBuffer, MessageBufferSize, MsgCannotCreateFile, path);
    FatalError(MessageBuffer);
}

// The header keeps its words; clamped copies are stamped.
int StampEntryTime() {
    uint16_t date = CurrentEntry.Header.Date;
    uint16_t time = CurrentEntry.Header.Time;
    ClampDosDateTime(&date, &time);
    return StampFileTime(OutputFileHandle, date, time);
}
