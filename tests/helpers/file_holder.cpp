// FileHolder.exe: holds a file open with share mode 0, as another program might hold Brisal's log.
//
//   FileHolder.exe PATH READY-EVENT RELEASE-EVENT [TIMEOUT-MS]
//
// Opens PATH (which must exist) sharing nothing, sets the named event READY-EVENT, and keeps the
// file open until the named event RELEASE-EVENT is set or TIMEOUT-MS (default 60000) have passed.
// Exit code: 0 released, 1 bad arguments, 2 the file could not be opened, 3 timed out.

#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        return 1;
    }
    const DWORD timeoutMs = argc > 4 ? static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10)) : 60000;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, argv[3]);
    if (!ready || !release) {
        return 1;
    }
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 2;
    }
    SetEvent(ready);
    const DWORD waited = WaitForSingleObject(release, timeoutMs);
    CloseHandle(file);
    CloseHandle(release);
    CloseHandle(ready);
    return waited == WAIT_OBJECT_0 ? 0 : 3;
}
