// What the test driver and fontprobe.dll share.
#pragma once

#include <windows.h>

const char kFontQuestion[] = "testdriver font question";

// The question's wParam is the asking driver's process id, which names the
// shared memory for the answer.
inline void FontAnswerMappingName(DWORD driver, char* name) {
    wsprintfA(name, "testdriver font answer %lu", driver);
}

struct FontAnswer {
    LONG valid;    // the hook ran and could read the font
    LONG hasFont;  // 0: the control uses the system font
    LOGFONTA font;
};
