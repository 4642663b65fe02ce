// setdisk LETTER UNIXPATH: (re)defines a drive letter as a removable drive
// backed by a Unix folder, through Wine's mount manager, the way Wine's own
// configuration tool does.  A test uses it to "change the disk" while the
// stub runs: the next GetVolumeInformationA on the drive reads the new
// folder's label (its .windows-label file), which merely relinking the
// drive's dosdevices entry would not do, since the label is cached.
// Exit code 0 on success, 1 on a usage error, 2 when the request fails.
#include <windows.h>
#include <winioctl.h>

#include <stdio.h>
#include <string.h>

namespace {
// Wine's mount manager request, CTL_CODE(0x6D, 32, METHOD_BUFFERED,
// FILE_READ_ACCESS | FILE_WRITE_ACCESS).
const DWORD DefineUnixDrive = CTL_CODE(0x6D, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

struct UnixDriveRequest {
    ULONG size;             // whole request, strings included
    ULONG type;             // DRIVE_* value
    ULONG fsType;           // 0: let the mount manager decide
    DWORD serial;
    ULONGLONG unixDevice;
    WCHAR letter;
    USHORT mountPointOffset;   // NUL-terminated Unix path; 0 removes the drive
    USHORT deviceOffset;
    USHORT labelOffset;
};
static_assert(sizeof(UnixDriveRequest) == 32, "mount manager request layout");
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || !argv[1][0]) {
        fprintf(stderr, "usage: setdisk LETTER UNIXPATH\n");
        return 1;
    }
    char buffer[sizeof(UnixDriveRequest) + 1024] = {};
    size_t pathLength = strlen(argv[2]) + 1;
    if (pathLength > 1024) return 1;
    UnixDriveRequest* request = reinterpret_cast<UnixDriveRequest*>(buffer);
    request->size = static_cast<ULONG>(sizeof(UnixDriveRequest) + pathLength);
    request->type = DRIVE_REMOVABLE;
    request->letter = static_cast<WCHAR>(argv[1][0] | 0x20);
    request->mountPointOffset = sizeof(UnixDriveRequest);
    memcpy(buffer + sizeof(UnixDriveRequest), argv[2], pathLength);

    // Right after the Wine server starts, the mount manager's device may
    // not exist yet.
    HANDLE manager = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && manager == INVALID_HANDLE_VALUE; ++attempt) {
        if (attempt) Sleep(100);
        manager = CreateFileA("\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    if (manager == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "setdisk: cannot open the mount manager (%lu)\n", GetLastError());
        return 2;
    }
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(manager, DefineUnixDrive, buffer, request->size, nullptr, 0, &returned, nullptr);
    DWORD error = GetLastError();
    CloseHandle(manager);
    if (!ok) {
        fprintf(stderr, "setdisk: the mount manager refused the drive (%lu)\n", error);
        return 2;
    }
    return 0;
}
