// Help, and starting the archiver on our own file through the open command
// that it registers.
#include "ui.h"

#include "../startup/startup.h"
#include "../unzip/unzip.h"

static const char ArchiverCommandKey[] = "vorpax\\shell\\open\\command";

void ShowHelpText() {
    // The help text has room for a file name of about 240 characters in
    // the shared buffer; a longer one is cut.
    FormatWithName(MessageBuffer, MessageBufferSize, MessageTableEntry(MsgHelpText),
                   FileNamePart(OwnPath));
    MessageBoxA(MainDialogHandle, MessageBuffer, ProductCaption, MB_OK);
}

UINT LaunchCommand(const char* commandLine) {
    return WinExec(commandLine, SW_SHOWNORMAL);
}

BYTE LaunchArchiver() {
    // Shift held while the button is pressed skips the lookup on purpose.
    if (GetKeyState(VK_SHIFT) >= 0) {
        char command[ArchiverCommandSize];
        // Zero-filled and read with less than its size: the value always ends
        // in a NUL, even when the registry holds it without one.
        BlockFill(command, 0, sizeof command);
        LONG size = ArchiverRegistryReadSize;
        int zipExtension =
            (SettingsRecord.SettingsFlags & (FlagSpannedSet | FlagSpannedUsesExe)) == FlagSpannedSet;
        if (RegQueryValueA(HKEY_CLASSES_ROOT, ArchiverCommandKey, command, &size) == ERROR_SUCCESS &&
            AssembleArchiverCommand(command, sizeof command, OwnPath, zipExtension))
            return LaunchCommand(command) > 31 ? 1 : 0;
    }
    MessageBoxA(MainDialogHandle, MessageTableEntry(MsgArchiverNotFound), ProductCaption, MB_OK);
    return 0;
}
