// The engine's calls into the rest of the system: the cursor, the Meter, the
// overwrite question, text formatting, and the ANSI code page's lead bytes
// and conversion.
#include <stdarg.h>

#include "unzip.h"

#include "../startup/startup.h"
#include "../ui/ui.h"

void ShowRunCursor(int waiting) { SwitchCursor(waiting ? WaitCursor : ArrowCursor); }

// The dialog's own message loop is not running during a run: repaint at once.
void RefreshMeter() {
    if (MeterShown)
        SendDlgItemMessageA(MainDialogHandle, ControlMeter, MeterSetPosition,
                            MeterPercentage(BytesDone, SettingsRecord.TotalUncompressedSize), 0);
    InvalidateRect(GetDlgItem(MainDialogHandle, ControlMeter), nullptr, FALSE);
    UpdateWindow(MainDialogHandle);
}

int AskOverwrite(const char* question) {
    return MessageBoxA(MainDialogHandle, question, ProductCaption, MB_YESNOCANCEL | MB_DEFBUTTON1);
}

void FormatText(char* buffer, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    wvsprintfA(buffer, format, arguments);
    va_end(arguments);
}

// The ANSI code page's lead bytes, asked once: the path scans ask about
// every byte of every name, and a system call per byte would cost more than
// the scan itself.  Entry 0 (never a lead byte) says the table is filled.
namespace {
uint8_t LeadBytes[256];
}

int IsLeadByte(uint8_t byte) {
    if (!LeadBytes[0]) {
        LeadBytes[0] = 2;
        for (unsigned lead = 1; lead < 256; ++lead)
            LeadBytes[lead] = IsDBCSLeadByte(static_cast<BYTE>(lead)) ? 1 : 0;
    }
    return LeadBytes[byte] & 1;
}

int AnsiToWide(const char* text, int count, uint16_t* wide, int room, int strict) {
    return MultiByteToWideChar(CP_ACP, strict ? MB_ERR_INVALID_CHARS : 0, text, count,
                               reinterpret_cast<LPWSTR>(wide), room);
}

int WideToAnsi(const uint16_t* wide, int count, char* text, int room) {
    return WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(wide), count, text, room, nullptr,
                               nullptr);
}
