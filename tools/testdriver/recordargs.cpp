// recordargs: a stand-in for a registered program.  It writes the command
// line it was started with into a file beside itself, named after itself
// with the extension .txt, and exits.  A test polls for that file.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char path[MAX_PATH + 8];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length < 4 || length >= MAX_PATH) return 1;
    lstrcpyA(path + length - 4, ".txt");
    // Written under a temporary name and renamed, so that a reader never
    // sees half a line.
    char temporary[MAX_PATH + 8];
    lstrcpyA(temporary, path);
    lstrcatA(temporary, "~");
    HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    const char* line = GetCommandLineA();
    DWORD written = 0;
    WriteFile(file, line, lstrlenA(line), &written, nullptr);
    CloseHandle(file);
    return MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
