// boxdemo: a tiny GUI program for the test driver's own tests.
//
//   boxdemo.exe FLAGS CAPTION TEXT
//
// Shows MessageBoxA(NULL, TEXT, CAPTION, FLAGS), then the modal dialog
// "Demo Dialog" built from an in-memory template: an edit (id 100, text
// "start"), a check box (id 101) and OK/Cancel.  OK echoes the edit's text in
// a message box captioned "Echo" with the information icon, owned by the
// dialog.  The exit code is the first box's answer, plus 16 when the dialog
// ended with OK, plus 32 when the check box was ticked.
//
// It can also stop reading its messages, as a program does that a busy
// machine leaves unscheduled, or one that hangs: the dialog answers kStall
// (lParam milliseconds, or INFINITE) and then sleeps that long on its
// thread.  The answer is the number of stalls so far that ended with a
// message from another thread waiting for the program; lParam 0 only asks.
// After kUnpaintedIcons, the icon of each box it shows takes its paint and
// draws nothing, as a box looks that the machine has not painted yet.

#include <windows.h>

#include <cstdlib>
#include <vector>

namespace {

const int kEditId = 100;
const int kCheckId = 101;
bool g_checked;

const UINT kStall = WM_APP + 1;
const UINT kUnpaintedIcons = WM_APP + 2;
LONG g_stallsMet;
bool g_unpaintedIcons;
WNDPROC g_iconProc;

// A box's icon control that takes its paint and draws nothing.
LRESULT CALLBACK UnpaintedIconProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT) return CallWindowProcW(g_iconProc, window, message, wParam, lParam);
    PAINTSTRUCT paint;
    BeginPaint(window, &paint);
    EndPaint(window, &paint);
    return 0;
}

// Sees each window of the thread as it is made, before its first paint.
LRESULT CALLBACK CreationHook(int code, WPARAM wParam, LPARAM lParam) {
    const int kBoxIconId = 1088;
    if (code == HCBT_CREATEWND && g_unpaintedIcons) {
        const CREATESTRUCTW* create = reinterpret_cast<const CBT_CREATEWNDW*>(lParam)->lpcs;
        if ((create->style & WS_CHILD) && create->hMenu == reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kBoxIconId)))
            g_iconProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(reinterpret_cast<HWND>(wParam), GWLP_WNDPROC,
                                                                     reinterpret_cast<LONG_PTR>(UnpaintedIconProc)));
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// DLGTEMPLATE and DLGITEMTEMPLATE follow the documented layout: WORD arrays
// for menu, class and title, each item aligned on a DWORD boundary.
class Template {
public:
    void Word(WORD value) { words_.push_back(value); }
    void Dword(DWORD value) {
        Word(LOWORD(value));
        Word(HIWORD(value));
    }
    void Text(const wchar_t* text) {
        do Word(*text); while (*text++);
    }
    void Align() {
        if (words_.size() % 2) Word(0);
    }
    void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD atom, const wchar_t* text) {
        Align();
        Dword(style | WS_CHILD | WS_VISIBLE);
        Dword(0);  // extended style
        Word(x);
        Word(y);
        Word(cx);
        Word(cy);
        Word(id);
        Word(0xFFFF);
        Word(atom);
        Text(text);
        Word(0);  // no creation data
    }
    LPCDLGTEMPLATEW Get() const { return reinterpret_cast<LPCDLGTEMPLATEW>(words_.data()); }

private:
    std::vector<WORD> words_;
};

const WORD kButtonAtom = 0x0080, kEditAtom = 0x0081, kStaticAtom = 0x0082;

INT_PTR CALLBACK DemoProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) return TRUE;
    if (message == kStall) {
        // Answered first: the stall starts once the sender has the answer.
        ReplyMessage(g_stallsMet);
        if (!lParam) return TRUE;
        Sleep(static_cast<DWORD>(lParam));
        if (HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) ++g_stallsMet;
        return TRUE;
    }
    if (message == kUnpaintedIcons) {
        g_unpaintedIcons = true;
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    switch (LOWORD(wParam)) {
    case IDOK: {
        char text[256];
        GetDlgItemTextA(dialog, kEditId, text, sizeof text);
        g_checked = IsDlgButtonChecked(dialog, kCheckId) == BST_CHECKED;
        MessageBoxA(dialog, text, "Echo", MB_OK | MB_ICONASTERISK);
        EndDialog(dialog, IDOK);
        return TRUE;
    }
    case IDCANCEL:
        g_checked = IsDlgButtonChecked(dialog, kCheckId) == BST_CHECKED;
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    if (__argc < 4) {
        MessageBoxA(nullptr, "usage: boxdemo FLAGS CAPTION TEXT", "boxdemo", MB_OK);
        return 100;
    }
    SetWindowsHookExW(WH_CBT, CreationHook, nullptr, GetCurrentThreadId());
    UINT flags = static_cast<UINT>(std::strtoul(__argv[1], nullptr, 0));
    int answer = MessageBoxA(nullptr, __argv[3], __argv[2], flags);

    Template t;
    t.Dword(DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU);
    t.Dword(0);
    t.Word(5);  // items
    t.Word(10);
    t.Word(10);
    t.Word(180);
    t.Word(80);
    t.Word(0);  // no menu
    t.Word(0);  // default class
    t.Text(L"Demo Dialog");
    t.Word(8);
    t.Text(L"MS Shell Dlg");
    t.Item(SS_LEFT, 7, 7, 166, 10, 102, kStaticAtom, L"Type something:");
    t.Item(ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 7, 20, 166, 14, kEditId, kEditAtom, L"start");
    t.Item(BS_AUTOCHECKBOX | WS_TABSTOP, 7, 40, 166, 10, kCheckId, kButtonAtom, L"Tick");
    t.Item(BS_DEFPUSHBUTTON | WS_TABSTOP, 69, 59, 50, 14, IDOK, kButtonAtom, L"OK");
    t.Item(BS_PUSHBUTTON | WS_TABSTOP, 123, 59, 50, 14, IDCANCEL, kButtonAtom, L"Cancel");

    INT_PTR ended = DialogBoxIndirectParamW(instance, t.Get(), nullptr, DemoProc, 0);
    return answer + (ended == IDOK ? 16 : 0) + (g_checked ? 32 : 0);
}
