// The engine's file-system calls: the archive file, the output file, folders
// and file times.
#include "unzip.h"

#include "../startup/startup.h"

uint32_t ReadArchive(void* buffer, uint32_t count) {
    return _lread(ArchiveFileHandle, buffer, count);
}

int32_t SeekArchive(int32_t offset, int origin) {
    return _llseek(ArchiveFileHandle, offset, origin);
}

int CreateFileForOutput(const char* path) { return _lcreat(path, 0); }

int WriteOutputFile(int file, const void* data, uint32_t count) {
    return static_cast<int>(_lwrite(file, static_cast<LPCCH>(data), count));
}

void CloseFileHandle(int file) { _lclose(file); }

int FindPathAttributes(const char* path, uint32_t* attributes) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    *attributes = found.dwFileAttributes;
    FindClose(search);
    return 1;
}

char* GetCurrentFolder(char* buffer, uint32_t length) {
    GetCurrentDirectoryA(length, buffer);
    return buffer;
}

// 1 on every failure, an existing folder of that name included.
int MakeFolder(const char* path) { return CreateDirectoryA(path, nullptr) ? 0 : 1; }

int FolderExists(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int IsDriveValid(const char* path) {
    char root[4] = {path[0], ':', '\\', 0};
    return GetDriveTypeA(root) > DRIVE_NO_ROOT_DIR ? 1 : 0;
}

// The DOS date and time are local time.  A date the system cannot convert
// (30 February survives the clamping) leaves the times the file got when it
// was created.
int StampFileTime(int file, uint16_t date, uint16_t time) {
    FILETIME local, universal;
    if (DosDateTimeToFileTime(date, time, &local) && LocalFileTimeToFileTime(&local, &universal))
        SetFileTime(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(file)), &universal, &universal,
                    &universal);
    return 1;
}

HCURSOR SwitchCursor(HCURSOR cursor) { return SetCursor(cursor); }
