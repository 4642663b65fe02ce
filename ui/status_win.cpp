// The status line's "Unzipping <name>" text and the queue drain that runs
// after every write of output, where a key press or a left click aimed at
// the main dialog asks whether to abort the run.
#include "ui.h"

#include "../startup/startup.h"
#include "../unzip/unzip.h"

enum {
    // "Unzipping " and an entry name of up to 200 bytes fit whole.
    StatusTextSize = 292,
    NameCopySize = 264,
};

void FormatWithName(char* buffer, uint32_t size, const char* format, const char* name) {
    // Everything of the format but its "%s" is printed as it stands.
    uint32_t fixed = static_cast<uint32_t>(lstrlenA(format)) - 2;
    if (fixed + 1 > size) {
        lstrcpynA(buffer, format, static_cast<int>(size));
        return;
    }
    uint32_t room = size - 1 - fixed;
    if (room > NameCopySize - 1) room = NameCopySize - 1;
    char shown[NameCopySize];
    uint32_t length = WholeCharactersWithin(name, static_cast<int>(room));
    BlockCopy(shown, name, length);
    shown[length] = 0;
    wsprintfA(buffer, format, shown);
}

void FormatUnzippingText(char* buffer, uint32_t size) {
    FormatWithName(buffer, size, MessageTableEntry(MsgUnzipping),
                   FileNamePart(CurrentEntry.EntryDisplayPath));
}

void ShowUnzippingStatus() {
    char text[StatusTextSize];
    FormatUnzippingText(text, sizeof text);
    // The Meter paints the same text itself; the status line lies hidden.
    if (MeterShown) return;
    SetDlgItemTextA(MainDialogHandle, ControlStatusLine, text);
    // Repainted when the next drain dispatches its paint message.
    InvalidateRect(GetDlgItem(MainDialogHandle, ControlStatusLine), NULL, FALSE);
}

static int AimedAtMainDialog(HWND window) {
    return window == MainDialogHandle || GetParent(window) == MainDialogHandle;
}

int PollForAbort() {
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
        switch (message.message) {
        case WM_SETCURSOR:
        case WM_NCMOUSEMOVE:
        case WM_MOUSEMOVE:
            // Swallowed, so that no window puts its own cursor back.
            SwitchCursor(WaitCursor);
            continue;
        case WM_CHAR:
            // A character counts only with its transition bit (31) set; any
            // other is dropped without reaching a window.
            if (!(static_cast<DWORD>(message.lParam) & 0x80000000u)) continue;
            break;
        case WM_KEYDOWN:
        case WM_VKEYTOITEM:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_NCLBUTTONDOWN:
        case WM_NCLBUTTONDBLCLK:
            break;
        default:
            TranslateMessage(&message);
            DispatchMessageA(&message);
            continue;
        }
        // An abort request; one aimed elsewhere is dropped.
        if (!AimedAtMainDialog(message.hwnd)) continue;
        return MessageBoxA(MainDialogHandle, MessageTableEntry(MsgAbortQuestion), ProductCaption,
                           MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
    }
    return 0;
}
