// Program entry and the start-up sequence.
#include "../ui/ui.h"
#include "../unzip/unzip.h"
#include "startup.h"

HINSTANCE ModuleInstance;
HFONT DbcsFont;
HCURSOR WaitCursor;
HCURSOR ArrowCursor;
HMODULE ShellLibrary;
FARPROC BrowseForFolderEntry;
FARPROC GetMallocEntry;
FARPROC GetPathFromIdListEntry;

enum { ModulePathSize = 512 };

static int IsDbcsCodePage(UINT codePage) {
    return codePage == 874 || codePage == 932 || codePage == 936 || codePage == 949 ||
           codePage == 950;
}

static void CreateDbcsFont() {
    LOGFONTA font;
    BlockFill(&font, 0, sizeof font);
    font.lfHeight = 14;
    font.lfCharSet = SHIFTJIS_CHARSET;   // for all five code pages alike
    font.lfClipPrecision = CLIP_LH_ANGLES | CLIP_STROKE_PRECIS;
    font.lfQuality = PROOF_QUALITY;
    font.lfPitchAndFamily = VARIABLE_PITCH;
    BlockCopy(font.lfFaceName, "Helv", sizeof "Helv");
    DbcsFont = CreateFontIndirectA(&font);
}

// Replaces the last component of the path by the long name the file system
// reports for it.  A long name that would not fit leaves the path as taken.
void ResolveLongFileName(char* path) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    FindClose(search);
    char* name = const_cast<char*>(FileNamePart(path));
    uint32_t length = TextLength(found.cFileName);
    if ((name - path) + length > OwnPathSize - 1) return;
    BlockCopy(name, found.cFileName, length + 1);
}

static char* TakeGlobalBuffer(uint32_t size) {
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    char* buffer = handle ? static_cast<char*>(GlobalLock(handle)) : 0;
    // Start-up cannot go on without its text buffers; like every other lack
    // of memory during initialisation this counts as a damaged file.
    if (!buffer) FatalHeaderCorrupt();
    return buffer;
}

void ReleaseGlobalBlock(void* block) {
    if (!block) return;
    HGLOBAL handle = GlobalHandle(block);
    GlobalUnlock(handle);
    GlobalFree(handle);
}

// Dialogs are made from a copy of their template in a block of global
// memory, which is released when the dialog ends.  Answers the dialog's
// result, or 0 when there is no memory for the copy.
INT_PTR RunDialogFromCopy(const void* dialogTemplate, uint32_t size, HWND parent, DLGPROC procedure) {
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (!handle) return 0;
    INT_PTR result = 0;
    void* block = GlobalLock(handle);
    if (block) {
        BlockCopy(block, dialogTemplate, size);
        result = DialogBoxIndirectParamA(ModuleInstance, static_cast<LPCDLGTEMPLATEA>(block), parent,
                                         procedure, 0);
        GlobalUnlock(handle);
    }
    GlobalFree(handle);
    return result;
}

static UINT IntroButtons(uint32_t flags) {
    if (!(flags & FlagIntroYesNo)) return MB_OK;
    return (flags & FlagIntroOkCancel) ? MB_OKCANCEL : MB_YESNO;
}

int ExtractorMain(HINSTANCE instance, char* arguments) {
    // 1. The dialog font of the double-byte code pages.
    DbcsFontInUse = IsDbcsCodePage(GetACP());
    if (DbcsFontInUse) CreateDbcsFont();

    // 2. Cursors.
    WaitCursor = LoadCursorA(0, IDC_WAIT);
    ArrowCursor = LoadCursorA(0, IDC_ARROW);

    // 3. Our own folder becomes the current folder.
    char modulePath[ModulePathSize];
    DWORD pathLength = GetModuleFileNameA(instance, modulePath, ModulePathSize);
    if (pathLength && pathLength < ModulePathSize) {
        // Cut at the last backslash, by characters: on a double-byte code
        // page the second byte of a character in the file name may be 0x5C.
        char* name = const_cast<char*>(FileNamePart(modulePath));
        if (name != modulePath) {
            name[-1] = 0;
            SetCurrentDirectoryA(modulePath);
        }
    }

    // 4. No critical-error or open-file boxes from the system.
    ModuleInstance = instance;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);

    // 5. Version word, tested below.
    DWORD version = GetVersion();

    // 6. The folder browser, bound at run time.
    ShellLibrary = LoadLibraryA("Shell32.dll");
    if (ShellLibrary) {
        BrowseForFolderEntry = GetProcAddress(ShellLibrary, "SHBrowseForFolder");
        GetMallocEntry = GetProcAddress(ShellLibrary, "SHGetMalloc");
        GetPathFromIdListEntry = GetProcAddress(ShellLibrary, "SHGetPathFromIDList");
    }

    // 7. Text buffers.
    TitleText = TakeGlobalBuffer(TitleTextSize);
    BuildInfoText = TakeGlobalBuffer(BuildInfoTextSize);
    MessageBuffer = TakeGlobalBuffer(MessageBufferSize);

    // 8. Our own path with its long name.  A path longer than the buffer is
    // cut by the system and then fails to open: the header-corrupt error.
    GetModuleFileNameA(instance, OwnPath, OwnPathSize);
    OwnPath[OwnPathSize - 1] = 0;
    ResolveLongFileName(OwnPath);

    // 9. Start-up's recovery point: a jump to it ends the process (see
    // fatal_win.cpp), so nothing after this step runs after a fatal error.
    CurrentRecoveryPoint = 0;

    // 10.
    InitializeExtractor();

    // 11.
    if (!CheckImageEntryPoint()) {
        MessageBoxA(0, MessageTableEntry(MsgDamagedImage), ProductCaption, MB_ICONERROR | MB_OK);
        return 0;
    }

    // 12.
    if (HasInfoSwitch(arguments)) {
        MessageBoxA(0, BuildInfoText, ProductCaption, MB_OK);
        return 0;
    }

    // 13. Outside the NT family a major version below 4 is Win32s.
    BYTE major = LOBYTE(LOWORD(version));
    if ((version & 0x80000000u) && major < 4) {
        MessageBoxA(0, MessageTableEntry(MsgNeedsWindows95), ProductCaption, MB_OK);
        return 0;
    }
    Windows4OrLater = major >= 4;

    // 14.
    if (SettingsRecord.BuildComplete == 0) {
        MessageBoxA(0, MessageTableEntry(MsgIncompleteImage), ProductCaption, MB_ICONERROR | MB_OK);
        return 0;
    }

    // 15.
    uint32_t flags = SettingsRecord.SettingsFlags;
    OverwriteWithoutPrompt = (flags & FlagOverwriteDefault) != 0;
    EncryptedFlag = (flags & FlagAskPassword) != 0;

    // 16.
    RegisterMeterClass(instance);

    // 17. The introductory message.
    if (IntroMessage) {
        const char* caption =
            ((flags & FlagKeepTitleText) && TitleText[0]) ? TitleText : ProductCaption;
        int answer = MessageBoxA(0, IntroMessage, caption, IntroButtons(flags) | MB_TASKMODAL);
        if (answer == IDNO || answer == IDCANCEL) return 0;
        LocalBlockFree(IntroMessage);
        IntroMessage = 0;
    }

    // 18, 19. Auto mode from the settings, then the command line.
    if (flags & FlagAutoMode) AutoMode = 1;
    ParseAutoSwitch(arguments);

    // 20. The template does not start on a four-byte boundary inside the
    // table; the dialog is made from an aligned copy of 1024 bytes.
    RunDialogFromCopy(MessageTableEntry(MsgMainDialogTemplate), DialogTemplateBlockSize, 0,
                      MainDialogProc);

    // 21. Teardown.
    ReleaseIoResources();
    ReleaseGlobalBlock(TitleText);
    ReleaseGlobalBlock(BuildInfoText);
    ReleaseGlobalBlock(MessageBuffer);
    ReleaseGlobalBlock(MessageTableBase);
    if (ShellLibrary) FreeLibrary(ShellLibrary);
    return 0;
}

extern "C" void ProgramEntry() {
    char* arguments = SplitCommandLine(GetCommandLineA());
    ExitProcess(ExtractorMain(GetModuleHandleA(0), arguments));
}
