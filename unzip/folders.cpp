// Output folders and the overwrite question.
#include "unzip.h"

#include "../startup/startup.h"

namespace {
enum { QuestionBufferSize = 320 };

// The next separator from `at` on, or the end of the path.
char* NextSeparator(char* at) {
    while (*at && !IsSeparator(*at)) at = const_cast<char*>(NextCharacter(at));
    return at;
}
}  // namespace

void CannotCreateFolder(const char* path) {
    FormatMessageWithText(MessageBuffer, MessageBufferSize, MsgCannotCreateFolder, path);
    FatalError(MessageBuffer);
}

void FolderCannotHoldEntry(char* path, uint32_t nameOffset, int folderEntry) {
    if (!folderEntry) CannotCreateOutputFile(path);
    *NextSeparator(path + nameOffset) = 0;
    CannotCreateFolder(path);
}

// Creates every missing folder on the way to the entry's output path in
// EntryPath: for a file entry the folders above its file, for a directory
// entry (its path ends in a separator) every folder of it, the last one
// included.  The walk starts behind the path's root as the root rule reads
// it, so a bare drive, a server and its share, or a namespace prefix with
// its drive or UNC server and share is never tested or created (after
// "\\.\" the root as Windows resolves it).  Only the folders on the way to
// the path as Windows resolves it are: where Windows normalises, a "." or
// ".." names a folder already dealt with (or a root, or after "\\.\" a
// volume), and a folder that a later ".." climbs back over is none of the
// path's, as Windows' normalisation never looks for it ("C:\a\..\x"
// makes C:\x whether C:\a exists or not).
int CreateOutputFolders(int folderEntry) {
    char work[EntryPathSize];
    BlockCopy(work, CurrentEntry.EntryPath, TextLength(CurrentEntry.EntryPath) + 1);

    if (work[0] && work[1] == ':' && !IsDriveValid(work)) {
        work[1] = 0;
        FormatMessageWithText(MessageBuffer, MessageBufferSize, MsgInvalidDrive, work);
        FatalError(MessageBuffer);
    }

    int verbatim = 0;
    char* at = work + PathRootLength(work, nullptr, &verbatim);
    const char* end = FileNamePart(work);
    // The end of the last folder asked about, when what has its name is a
    // file.
    char* fileInTheWayEnd = nullptr;
    while (at < end) {
        char* cut = NextSeparator(at);
        if (!*cut) break;
        if (NamesFolderOnTheWay(at, verbatim)) {
            *cut = 0;
            uint32_t folderWord = 0;
            fileInTheWayEnd = nullptr;
            // A folder whose creation fails counts as present when the
            // system says that a folder of that name exists.  A file of
            // that name is found, and left for the next folder's or the
            // file's own creation to fail.
            if (ProbePath(work, &folderWord)) {
                if (MakeFolder(work) && !FolderExists(work)) CannotCreateFolder(work);
            } else if (!folderWord) {
                fileInTheWayEnd = cut;
            }
            *cut = '\\';
        }
        at = cut + 1;
    }
    // A directory entry writes nothing behind its last folder, so nothing
    // else would fail: a file of that folder's name ends the run as a
    // folder that cannot be made.
    if (folderEntry && fileInTheWayEnd) {
        *fileInTheWayEnd = 0;
        CannotCreateFolder(work);
    }
    return 1;
}

// 1 to write the file, 0 to pass over the entry; Cancel ends the run with 1.
int ConfirmOverwrite() {
    if (OverwriteWithoutPrompt) return 1;
    if (ProbePath(CurrentEntry.EntryPath, nullptr)) return 1;
    if (MeterShown) RefreshMeter();
    BlockCopy(CurrentEntry.EntryDisplayPath, CurrentEntry.EntryPath,
              TextLength(CurrentEntry.EntryPath) + 1);
    char question[QuestionBufferSize];
    FormatMessageWithText(question, sizeof question, MsgOverwriteQuestion,
                          CurrentEntry.EntryDisplayPath);
    int answer = AskOverwrite(question);
    if (answer == AnswerCancel) JumpToRecoveryPoint(RecoveryOverwriteCancelled);
    return answer == AnswerYes ? 1 : 0;
}
