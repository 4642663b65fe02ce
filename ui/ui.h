// User interface: the main dialog, the Unzip command with the delayed Meter,
// the Meter control, the default folder, the status line and abort prompt,
// the password dialog, Help and the archiver.
#pragma once

#include "../startup/platform.h"

enum {
    ControlIntroLine = 101,
    ControlOverwrite = 102,
    ControlUnused103 = 103,
    ControlHelp = 104,
    ControlFolderLabel = 105,
    ControlFolder = 106,
    ControlStatusLine = 109,
    ControlUnused111 = 111,
    ControlAbout = 112,
    ControlRunArchiver = 113,
    ControlBrowse = 115,
    ControlMeter = 201,
    ControlPasswordText = 401,
    ControlPasswordEdit = 402,
    MeterTimerId = 69,
    MeterTimerPeriod = 500,
};

// Meter messages.
enum {
    MeterSetRange = 0x400,      // WM_USER
    MeterGetRange = 0x401,
    MeterSetPosition = 0x402,
    MeterGetPosition = 0x403,
};

// Portable: 1 when the text holds a double-byte character with a '/' or '\'
// byte (uses the ANSI code page's lead bytes through CharNextA on Windows).
int HasDbcsSeparator(const char* text);

#ifdef _WIN32
extern UINT_PTR MeterTimerSet;

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR UnzipCommand(HWND dialog);
void MeterTimer(HWND dialog, WPARAM id);

void RegisterMeterClass(HINSTANCE instance);
LRESULT CALLBACK MeterWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

DWORD ReadEnvironmentValue(const char* name, char* buffer, DWORD size);
int GetEnvFolder(const char* name, char* buffer);
int EnsureTempSubfolder(char* path);
int GetWindowsTempFolder(char* buffer);
int ChooseDefaultFolder(char* destination);

void FormatUnzippingText(char* buffer);
void ShowUnzippingStatus();
int PollForAbort();

BYTE AskPassword(HWND parent);
INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

void ShowHelpText();
BYTE LaunchArchiver();
UINT LaunchCommand(const char* commandLine);
#endif
