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

// Meter paint geometry for a client area of width x height pixels: the filled
// width, and the reference point of the centred text whose cell is
// textHeight pixels tall.  A range of 0 counts as range 1 at position 0.
struct MeterLayout {
    int32_t Filled;
    int32_t TextX;
    int32_t TextY;
};
MeterLayout ComputeMeterLayout(int32_t width, int32_t height, uint16_t range, uint16_t position,
                               int32_t textHeight);

// The archiver's command, assembled in place in `command` (`size` bytes),
// which holds the registered open command on entry: the registered text up
// to its first blank, a blank and the quoted own path, whose last three
// characters become "zip" when zipExtension is set.  Answers 1 when the
// command is ready; 0 when the registered text leaves no program part or the
// whole command would not fit (command is then unusable).
int AssembleArchiverCommand(char* command, uint32_t size, const char* ownPath, int zipExtension);

enum {
    ArchiverCommandSize = 264,
    ArchiverRegistryReadSize = 261,
};

#ifdef _WIN32
// 1 when the text holds a double-byte character (by the ANSI code page's
// lead bytes, through CharNextA) with a '/' or '\' byte.
int HasDbcsSeparator(const char* text);

extern UINT_PTR MeterTimerSet;

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void CentreOnScreen(HWND dialog);
// InvalidateRect without erasing, then UpdateWindow: painted before it returns.
void RepaintNow(HWND window);
INT_PTR UnzipCommand(HWND dialog);
void MeterTimer(HWND dialog, WPARAM id);

void RegisterMeterClass(HINSTANCE instance);
LRESULT CALLBACK MeterWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Nonzero create: selects a new Meter font and answers the font it replaced
// (null, with nothing selected, when the font cannot be made).  Zero create:
// selects `previous` back and deletes the font that it displaces.
HFONT SelectMeterFont(HDC context, HFONT previous, int create);

DWORD ReadEnvironmentValue(const char* name, char* buffer, DWORD size);
int GetEnvFolder(const char* name, char* buffer);
int EnsureTempSubfolder(char* path);
int GetWindowsTempFolder(char* buffer);
int ChooseDefaultFolder(char* destination);

// "Unzipping %s" with the current entry's file name, into `size` bytes; a
// name too long for the buffer is cut at a character boundary.
void FormatUnzippingText(char* buffer, uint32_t size);
// Formats `format`, which holds one %s and no other placeholder, with `name`
// into `size` bytes, cutting the name at a character boundary so that the
// result fits.
void FormatWithName(char* buffer, uint32_t size, const char* format, const char* name);
void ShowUnzippingStatus();
int PollForAbort();

BYTE AskPassword(HWND parent);
INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

void ShowHelpText();
BYTE LaunchArchiver();
UINT LaunchCommand(const char* commandLine);
#endif
