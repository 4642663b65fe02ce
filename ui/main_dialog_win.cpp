// The main dialog: folder choice, the overwrite choice, Unzip with its
// delayed Meter, Browse, Help, About, Run archiver and Close.  Its modal loop
// is the program's main loop; an extraction runs inside the Unzip command.
#include "ui.h"

#include "../startup/startup.h"
#include "../unzip/unzip.h"

HWND MainDialogHandle;
UINT_PTR MeterTimerSet;

enum {
    // Introductory line, title and success text.
    DialogTextSize = 300,
    // About text and the folder browser's display name.
    DialogLongTextSize = 496,
    // A longer program name makes the introductory line too wide.
    IntroNameLimit = 24,
    FolderTextLimit = 260,
    // Below this end-record offset a run is likely quick: the Meter waits
    // for the timer to find the run in its first third.
    QuickArchiveLimit = 0x80000,
};

static char DialogText[DialogTextSize];
static char DialogLongText[DialogLongTextSize];

// The shell's folder browser, bound at run time.  Its item lists are opaque
// to us; BROWSEINFOA and the IMalloc interface are laid out as the platform
// defines them (the shell headers are not used: they clash with our names).
struct ShellItemList;
struct ShellBrowseInfo {
    HWND Owner;
    const ShellItemList* Root;
    char* DisplayName;
    const char* Title;
    UINT Flags;
    void* Callback;
    LPARAM CallbackParameter;
    int Image;
};
enum {
    BrowseReturnOnlyFileSystemFolders = 0x1,   // BIF_RETURNONLYFSDIRS
    BrowseReturnFileSystemAncestors = 0x8,     // BIF_RETURNFSANCESTORS
};
struct ShellAllocator;
struct ShellAllocatorMethods {   // IMalloc's vtable, in its order
    HRESULT(WINAPI* QueryInterface)(ShellAllocator*, const void*, void**);
    ULONG(WINAPI* AddRef)(ShellAllocator*);
    ULONG(WINAPI* Release)(ShellAllocator*);
    void*(WINAPI* Alloc)(ShellAllocator*, SIZE_T);
    void*(WINAPI* Realloc)(ShellAllocator*, void*, SIZE_T);
    void(WINAPI* Free)(ShellAllocator*, void*);
    SIZE_T(WINAPI* GetSize)(ShellAllocator*, void*);
    int(WINAPI* DidAlloc)(ShellAllocator*, void*);
    void(WINAPI* HeapMinimize)(ShellAllocator*);
};
struct ShellAllocator {
    const ShellAllocatorMethods* Methods;
};
typedef HRESULT(WINAPI* GetMallocFunction)(ShellAllocator**);
typedef ShellItemList*(WINAPI* BrowseForFolderFunction)(ShellBrowseInfo*);
typedef BOOL(WINAPI* GetPathFromIdListFunction)(const ShellItemList*, char*);

// FARPROC is the platform's untyped entry; each is cast to its real type.
template <typename Function>
static Function Bound(FARPROC entry) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(entry));
}

static void ApplyDbcsFont(HWND dialog, int control) {
    HWND item = GetDlgItem(dialog, control);
    if (item) SendMessageA(item, WM_SETFONT, reinterpret_cast<WPARAM>(DbcsFont), TRUE);
}

static void ShowControl(HWND dialog, int control, int show) {
    HWND item = GetDlgItem(dialog, control);
    if (item) ShowWindow(item, show ? SW_SHOW : SW_HIDE);
}

// Repaints the whole window before answering: during a run the dialog's
// own message loop is not running.
void RepaintNow(HWND window) {
    InvalidateRect(window, NULL, FALSE);
    UpdateWindow(window);
}

void CentreOnScreen(HWND dialog) {
    RECT frame;
    GetWindowRect(dialog, &frame);
    int x = (GetSystemMetrics(SM_CXSCREEN) - (frame.right - frame.left)) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - (frame.bottom - frame.top)) / 2;
    SetWindowPos(dialog, HWND_TOP, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

static INT_PTR InitializeDialog(HWND dialog) {
    if (DbcsFontInUse && DbcsFont)
        SendMessageA(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(DbcsFont), TRUE);

    CentreOnScreen(dialog);

    if (!BrowseForFolderEntry || !GetMallocEntry || !GetPathFromIdListEntry || !Windows4OrLater)
        DestroyWindow(GetDlgItem(dialog, ControlBrowse));

    SendDlgItemMessageA(dialog, ControlOverwrite, BM_SETCHECK, OverwriteWithoutPrompt ? 1 : 0, 0);
    ShowControl(dialog, ControlMeter, 0);
    ExtractionRunning = 0;

    const char* fileName = FileNamePart(OwnPath);
    const char* introName =
        lstrlenA(fileName) <= IntroNameLimit ? fileName : MessageTableEntry(MsgThisFile);
    wsprintfA(DialogText, MessageTableEntry(MsgIntroLine), introName);
    SetDlgItemTextA(dialog, ControlIntroLine, DialogText);

    // "Vorpax Self-Extractor - " and a name of at most 260 characters fit.
    wsprintfA(DialogText, "%s - %s", ProductCaption, fileName);
    SetWindowTextA(dialog, DialogText);
    if (SettingsRecord.SettingsFlags & FlagTitleDialog)
        SetWindowTextA(dialog, TitleText && TitleText[0] ? TitleText : MessageTableEntry(MsgSetupTitle));

    SendDlgItemMessageA(dialog, ControlFolder, EM_LIMITTEXT, FolderTextLimit, 0);
    if (UnzipFolder[0]) {
        // Start-up made our own folder the current one.
        if (lstrcmpiA(UnzipFolder, ".") == 0) GetCurrentFolder(UnzipFolder, UnzipFolderSize);
    } else {
        ChooseDefaultFolder(UnzipFolder);
    }
    SetDlgItemTextA(dialog, ControlFolder, UnzipFolder);

    MainDialogHandle = dialog;
    ShowControl(dialog, ControlUnused111, 0);
    SetDlgItemTextA(dialog, ControlStatusLine, "");
    if (AutoMode) PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    SetForegroundWindow(dialog);
    SetActiveWindow(dialog);
    // TRUE: the focus goes to the first tab stop, the folder box.
    return TRUE;
}

static void BrowseForFolder(HWND dialog) {
    ShellAllocator* allocator;
    if (Bound<GetMallocFunction>(GetMallocEntry)(&allocator) != S_OK) return;

    ShellBrowseInfo browse;
    BlockFill(&browse, 0, sizeof browse);
    browse.Owner = dialog;
    browse.DisplayName = DialogLongText;   // MAX_PATH at least; not used further
    browse.Title = MessageTableEntry(MsgBrowseTitle);
    browse.Flags = BrowseReturnOnlyFileSystemFolders | BrowseReturnFileSystemAncestors;
    ShellItemList* chosen = Bound<BrowseForFolderFunction>(BrowseForFolderEntry)(&browse);
    if (chosen) {
        // UnzipFolder has the MAX_PATH bytes that the conversion may fill.
        if (Bound<GetPathFromIdListFunction>(GetPathFromIdListEntry)(chosen, UnzipFolder))
            SetDlgItemTextA(dialog, ControlFolder, UnzipFolder);
        allocator->Methods->Free(allocator, chosen);
    }
    allocator->Methods->Release(allocator);
}

INT_PTR UnzipCommand(HWND dialog) {
    HWND unzipButton = GetDlgItem(dialog, IDOK);
    // From the first press on, Enter means Close.
    SendMessageA(dialog, DM_SETDEFID, IDCANCEL, 0);
    SendDlgItemMessageA(dialog, IDOK, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    SendDlgItemMessageA(dialog, IDCANCEL, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    EnableWindow(unzipButton, FALSE);

    OverwriteWithoutPrompt =
        SendDlgItemMessageA(dialog, ControlOverwrite, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
    GetDlgItemTextA(dialog, ControlFolder, UnzipFolder, UnzipFolderSize);

    if (UnzipFolder[0] == 0) {
        MessageBoxA(dialog, MessageTableEntry(MsgNoFolder), ProductCaption, MB_ICONERROR);
    } else if (HasDbcsSeparator(UnzipFolder)) {
        MessageBoxA(dialog, UnsupportedFolderText, ProductCaption, MB_ICONERROR);
    } else {
        SetDlgItemTextA(dialog, ControlStatusLine, "");
        if (!AskPassword(dialog)) {
            EnableWindow(unzipButton, TRUE);
            return TRUE;
        }

        MeterShown = 0;
        HWND meter = GetDlgItem(dialog, ControlMeter);
        if (meter) {
            SendMessageA(meter, MeterSetPosition, 0, 0);
            SendMessageA(meter, MeterSetRange, 100, 0);
            MeterTimerSet = 0;
            if (static_cast<int32_t>(SettingsRecord.EndRecordOffset) < QuickArchiveLimit &&
                !(SettingsRecord.SettingsFlags & FlagSpannedSet))
                MeterTimerSet = SetTimer(dialog, MeterTimerId, MeterTimerPeriod, NULL);
            if (!MeterTimerSet) {
                ShowControl(dialog, ControlStatusLine, 0);
                ShowWindow(meter, SW_SHOW);
                MeterShown = 1;
            }
        }
        BytesDone = 0;
        BytesDoneAtMeterUpdate = 0;
        FilesUnzipped = 0;

        int result = RunExtraction();

        if (MeterTimerSet) KillTimer(dialog, MeterTimerId);
        MeterTimerSet = 0;
        SendDlgItemMessageA(dialog, ControlMeter, MeterSetPosition, 100, 0);
        RepaintNow(dialog);
        if (meter && MeterShown) {
            ShowWindow(meter, SW_HIDE);
            ShowControl(dialog, ControlStatusLine, 1);
            RepaintNow(dialog);
        }

        SetDlgItemTextA(dialog, ControlStatusLine, "");
        if (result != 0) {
            SetDlgItemTextA(dialog, ControlStatusLine, MessageTableEntry(MsgUnzipAborted));
            EndDialog(dialog, 1);
        } else {
            wsprintfA(DialogText, MessageTableEntry(MsgFilesUnzipped), FilesUnzipped);
            SetDlgItemTextA(dialog, ControlStatusLine, DialogText);
            if (AutoMode)
                PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
            else
                MessageBoxA(dialog, DialogText, ProductCaption, MB_OK);
        }
    }
    EnableWindow(unzipButton, TRUE);
    return FALSE;
}

void MeterTimer(HWND dialog, WPARAM id) {
    // While a box owned by the dialog is open the timer keeps running and
    // tries again at its next tick.
    if (id != MeterTimerId || GetLastActivePopup(dialog) != dialog) return;
    if (MeterTimerSet) KillTimer(dialog, MeterTimerId);
    MeterTimerSet = 0;
    HWND meter = GetDlgItem(dialog, ControlMeter);
    // A run already a third done will soon be over: the status line stays.
    if (meter && ExtractionRunning && BytesDone < SettingsRecord.TotalUncompressedSize / 3) {
        ShowControl(dialog, ControlStatusLine, 0);
        MeterShown = 1;
        ShowWindow(meter, SW_SHOW);
        InvalidateRect(meter, NULL, FALSE);
    }
}

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return InitializeDialog(dialog);
    case WM_SETFONT:
        // The platform sends this while creating the dialog too, before the
        // controls exist; the dialog's own font is left to the platform.
        if (DbcsFontInUse && DbcsFont) {
            ApplyDbcsFont(dialog, ControlIntroLine);
            ApplyDbcsFont(dialog, ControlStatusLine);
        }
        return FALSE;
    case WM_TIMER:
        MeterTimer(dialog, wParam);
        return FALSE;
    case WM_COMMAND:
        // The whole wParam: only notification code 0 (a click, Enter,
        // Escape, a posted command) acts.
        switch (wParam) {
        case IDOK:
            return UnzipCommand(dialog);
        case IDCANCEL:
            EndDialog(dialog, 1);
            return TRUE;
        case ControlHelp:
            ShowHelpText();
            return FALSE;
        case ControlAbout:
            lstrcpynA(DialogLongText, MessageTableEntry(MsgAboutText), DialogLongTextSize);
            MessageBoxA(dialog, DialogLongText, ProductCaption, MB_OK);
            return FALSE;
        case ControlRunArchiver:
            if (LaunchArchiver()) EndDialog(dialog, 1);
            return FALSE;
        case ControlBrowse:
            BrowseForFolder(dialog);
            return FALSE;
        }
        return FALSE;
    }
    return FALSE;
}
