// Output folders and the overwrite question.
#include "unzip.h"

#include "../startup/startup.h"
#include "../ui/ui.h"

namespace {
int IsSeparator(char c) { return c == '\\' || c == '/'; }

// Room for an unzip folder (260), a separator and the longest name (200).
enum { FolderBufferSize = 520, QuestionBufferSize = 320 };

NORETURN void CannotCreateFolder(const char* path) {
    FormatMessageWithText(MessageBuffer, MessageBufferSize, MsgCannotCreateFolder, path);
    FatalError(MessageBuffer);
}
}  // namespace

int IsDriveValid(const char* path) {
    char root[4] = {path[0], ':', '\\', 0};
    return GetDriveTypeA(root) > DRIVE_NO_ROOT_DIR ? 1 : 0;
}

// Creates every missing folder on the way to the entry's output: for a file
// entry the folders above its file, for a directory entry (its name as read
// ends in a separator) the folders of its name under the unzip folder, the
// last one included.  A server and share are never tested or created, nor is
// a bare drive.
int CreateOutputFolders() {
    char work[FolderBufferSize];
    const char* entry = CurrentEntry.EntryPath;
    int entryLength = lstrlenA(entry);
    if (entryLength > 0 && IsSeparator(entry[entryLength - 1])) {
        int n = lstrlenA(UnzipFolder);
        lstrcpyA(work, UnzipFolder);
        if (n > 0 && !IsSeparator(work[n - 1])) work[n++] = '\\';
        // The same limit as for a file's output path.
        if (n + entryLength >= EntryPathSize) FatalError(MessageTableEntry(MsgNameTooLong));
        lstrcpyA(work + n, entry);
    } else {
        lstrcpyA(work, entry);
    }

    if (work[1] == ':' && !IsDriveValid(work)) {
        work[1] = 0;
        FormatMessageWithText(MessageBuffer, MessageBufferSize, MsgInvalidDrive, work);
        FatalError(MessageBuffer);
    }

    char* at = work;
    if (work[0] == '\\' && work[1] == '\\') {
        at += 2;
        while (*at && !IsSeparator(*at)) ++at;   // server
        if (*at) ++at;
        while (*at && !IsSeparator(*at)) ++at;   // share
    }
    if (IsSeparator(*at)) ++at;

    const char* end = FileNamePart(work);
    while (at < end) {
        char* cut = at;
        while (*cut && !IsSeparator(*cut)) ++cut;
        if (!*cut) break;
        // Two separators in a row leave nothing new to create between them.
        if (cut != at) {
            *cut = 0;
            int bareDrive = work[1] == ':' && work[2] == 0;
            if (ProbePath(work, nullptr) && !bareDrive && MakeFolder(work)) CannotCreateFolder(work);
        }
        *cut = '\\';
        at = cut + 1;
    }
    return 1;
}

// 1 to write the file, 0 to pass over the entry; Cancel ends the run with 1.
int ConfirmOverwrite() {
    if (OverwriteWithoutPrompt) return 1;
    if (ProbePath(CurrentEntry.EntryPath, nullptr)) return 1;
    if (MeterShown) {
        SendDlgItemMessageA(MainDialogHandle, ControlMeter, MeterSetPosition,
                            MeterPercentage(BytesDone, SettingsRecord.TotalUncompressedSize), 0);
        InvalidateRect(GetDlgItem(MainDialogHandle, ControlMeter), nullptr, FALSE);
        UpdateWindow(MainDialogHandle);
    }
    lstrcpyA(CurrentEntry.EntryDisplayPath, CurrentEntry.EntryPath);
    char question[QuestionBufferSize];
    FormatMessageWithText(question, sizeof question, MsgOverwriteQuestion,
                          CurrentEntry.EntryDisplayPath);
    int answer = MessageBoxA(MainDialogHandle, question, ProductCaption,
                             MB_YESNOCANCEL | MB_DEFBUTTON1);
    if (answer == IDCANCEL) JumpToRecoveryPoint(RecoveryOverwriteCancelled);
    return answer == IDYES ? 1 : 0;
}
