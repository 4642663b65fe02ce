// The archive file and the disk changes of a spanned set.  The set's disks go
// one after the other into the drive from which the stub was started; the
// disk number is read from each disk's volume label.
#include "unzip.h"

#include "../startup/startup.h"

namespace {
// Volume labels are at most 31 characters.
const DWORD LabelBufferSize = 32;

int OpenForReading(const char* path) {
    return _lopen(path, OF_READ | OF_SHARE_DENY_WRITE);
}
}  // namespace

int OpenArchiveFile() {
    ArchiveFileHandle = OpenForReading(OwnPath);
    if (ArchiveFileHandle == HFILE_ERROR) FatalHeaderCorrupt();
    return 0;
}

uint16_t ReadDiskNumberFromLabel(const char* drive) {
    char root[4] = {drive[0], drive[1], '\\', 0};
    char label[LabelBufferSize];
    BlockFill(label, 0, LabelBufferSize);
    if (!GetVolumeInformationA(root, label, LabelBufferSize, nullptr, nullptr, nullptr, nullptr, 0))
        return UnusableDiskLabel;
    label[LabelBufferSize - 1] = 0;
    return ParseDiskLabel(label);
}

int AskOkCancel(const char* text) {
    return MessageBoxA(MainDialogHandle, text, ProductCaption, MB_OKCANCEL) == IDOK ? 1 : 0;
}

void AbortToRecoveryPoint() { JumpToRecoveryPoint(RecoveryFailed); }

// No file of the set is open while the user is asked, so the disk can be
// changed freely; the questions repeat until the wanted disk is in the drive
// or the user gives up (a jump to the recovery point).
int SwitchToDisk(uint16_t wanted, int useExe) {
    if (ArchiveFileHandle) {
        _lclose(ArchiveFileHandle);
        ArchiveFileHandle = 0;
    }
    char drive[3] = {OwnPath[0], ':', 0};
    for (;;) {
        uint16_t number = ReadDiskNumberFromLabel(drive);
        while (number == UnusableDiskLabel) {
            wsprintfA(MessageBuffer, MessageTableEntry(MsgBadDiskLabel), static_cast<int>(wanted));
            int answer = MessageBoxA(MainDialogHandle, MessageBuffer, ProductCaption,
                                     MB_ABORTRETRYIGNORE | MB_ICONQUESTION);
            if (answer == IDABORT) AbortToRecoveryPoint();
            if (answer == IDIGNORE) {
                number = wanted;
                break;
            }
            number = ReadDiskNumberFromLabel(drive);
        }
        CurrentDiskNumber = number;
        if (number == wanted) break;
        if (wanted == 0)
            wsprintfA(MessageBuffer, MessageTableEntry(MsgInsertLastDisk), drive);
        else
            wsprintfA(MessageBuffer, MessageTableEntry(MsgInsertDisk), static_cast<int>(wanted),
                      drive);
        if (!AskOkCancel(MessageBuffer)) AbortToRecoveryPoint();
    }
    char setPath[SetFileNameSize];
    FormSetFileName(setPath, OwnPath, useExe);
    ArchiveFileHandle = OpenForReading(setPath);
    if (ArchiveFileHandle == HFILE_ERROR) FatalHeaderCorrupt();
    return 0;
}
