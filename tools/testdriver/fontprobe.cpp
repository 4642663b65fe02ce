// fontprobe.dll: a hook that the test driver installs in the thread of a
// window it inspects.  A control's font handle means nothing outside its own
// process, and Wine does not even pass WM_GETFONT between processes, so the
// question "which font does this control use" is answered from inside: on
// the registered message kFontQuestion the hook reads the control's font and
// writes its LOGFONTA into the shared memory named after the asking driver.
#include <windows.h>

#include "fontprobe.h"

namespace {
UINT g_question;
}

extern "C" __declspec(dllexport) LRESULT CALLBACK FontProbeHook(int code, WPARAM wParam, LPARAM lParam) {
    if (!g_question) g_question = RegisterWindowMessageA(kFontQuestion);
    const CWPSTRUCT* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && message->message == g_question) {
        char name[64];
        FontAnswerMappingName(static_cast<DWORD>(message->wParam), name);
        HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
        if (mapping) {
            FontAnswer* answer = static_cast<FontAnswer*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(FontAnswer)));
            if (answer) {
                HFONT font = reinterpret_cast<HFONT>(SendMessageA(message->hwnd, WM_GETFONT, 0, 0));
                answer->hasFont = font != nullptr;
                answer->valid = !font || GetObjectA(font, sizeof answer->font, &answer->font) != 0;
                UnmapViewOfFile(answer);
            }
            CloseHandle(mapping);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
