// The password dialog.  Its template is not a resource of the image but a
// raw deflate stream in our data, inflated afresh each time it is shown.
// The password lives only in PasswordBuffer; it is never shown, logged or
// written anywhere, and a replaced one is wiped before its block is freed.
#include "ui.h"

#include "../inflate/inflate.h"
#include "../startup/startup.h"
#include "../unzip/unzip.h"

namespace {
// GetDlgItemTextA with room for 255 bytes keeps at most 254 characters.
const int PasswordTextRoom = 256;
const int PasswordTextLimit = 255;

void ReleasePassword() {
    if (!PasswordBuffer) return;
    BlockFill(PasswordBuffer, 0, static_cast<uint32_t>(lstrlenA(PasswordBuffer)));
    ReleaseGlobalBlock(PasswordBuffer);
    PasswordBuffer = nullptr;
}

// A failed allocation keeps the dialog open with no password stored; a
// further OK tries again.
void AcceptPassword(HWND dialog) {
    char text[PasswordTextRoom];
    int length = static_cast<int>(GetDlgItemTextA(dialog, ControlPasswordEdit, text, PasswordTextLimit));
    if (length <= 0) return;
    ReleasePassword();
    HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, static_cast<SIZE_T>(length) + 1);
    if (block) PasswordBuffer = static_cast<char*>(GlobalLock(block));
    if (PasswordBuffer) {
        BlockCopy(PasswordBuffer, text, static_cast<uint32_t>(length));
        EndDialog(dialog, 1);
    } else if (block) {
        GlobalFree(block);
    }
    BlockFill(text, 0, PasswordTextRoom);
}
}  // namespace

INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        // Reaches the WM_SETFONT case below, which passes the font on to the
        // edit box; the static text and the buttons keep the template's font.
        if (DbcsFontInUse && DbcsFont)
            SendMessageA(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(DbcsFont), TRUE);
        CentreOnScreen(dialog);
        return TRUE;
    case WM_SETFONT:
        if (DbcsFontInUse && DbcsFont) {
            HWND edit = GetDlgItem(dialog, ControlPasswordEdit);
            if (edit) SendMessageA(edit, WM_SETFONT, reinterpret_cast<WPARAM>(DbcsFont), TRUE);
        }
        return FALSE;
    case WM_COMMAND:
        if (wParam == IDOK) AcceptPassword(dialog);
        else if (wParam == IDCANCEL) EndDialog(dialog, 0);
        return FALSE;
    }
    return FALSE;
}

BYTE AskPassword(HWND parent) {
    if (!EncryptedFlag) return 1;
    uint8_t* inflated = static_cast<uint8_t*>(LocalBlockAlloc(PasswordTemplateBlockSize));
    if (!inflated) FatalError(NoMemoryForResourcesText);

    SourcePointer = PasswordDialogTemplate;
    SourceCount = PasswordDialogTemplateLength;
    OutputPointer = inflated;
    OutputCount = 0;
    ResourceEnd = inflated + PasswordTemplateBlockSize;
    ResourceMode = 1;
    InflateStream();
    ResourceMode = 0;
    SourcePointer = nullptr;

    INT_PTR result = RunDialogFromCopy(inflated, PasswordTemplateBlockSize, parent, PasswordDialogProc);

    OutputPointer = nullptr;
    LocalBlockFree(inflated);
    return result == 1 ? 1 : 0;
}
