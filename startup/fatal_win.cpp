// Fatal errors and the recovery point.
//
// The program has one way of failing: show a box, then unwind to the current
// recovery point.  While an extraction runs, that is RunExtraction's frame
// (a __builtin_setjmp context: the jump stays within our own frames, since
// every box shown on the way has returned before it).  At any other time it
// is start-up's, which ends the process with exit code 0 at once: such a jump
// may start inside the main dialog's modal loop, and ending the process is
// the one way out of there that leaves nothing of the failing operation
// running.
#include "startup.h"

void JumpToRecoveryPoint(int code) {
    RecoveryCode = code;
    if (!CurrentRecoveryPoint) ExitProcess(0);
    __builtin_longjmp(CurrentRecoveryPoint->Registers, 1);
}

void FatalError(const char* text) {
    MessageBoxA(MainDialogHandle, text, ProductCaption, MB_ICONERROR | MB_OK | MB_APPLMODAL);
    JumpToRecoveryPoint(RecoveryFailed);
}

void FatalHeaderCorrupt() { FatalError(HeaderCorruptText); }
