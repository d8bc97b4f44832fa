#pragma once

// The window finder and the privilege routine, as Win32 free routines.

#include <windows.h>

namespace brisal {

// Enables a privilege in the access token of `process`. True exactly when GetLastError reads 0
// right after AdjustTokenPrivileges; otherwise the last error is the failing step's code.
bool EnablePrivilege(HANDLE process, const wchar_t* privilegeName);

// The first top-level window of the process, in EnumWindows order, that is visible and enabled;
// nullptr when none is, and at once for process id 0.
HWND FindProcessWindow(DWORD processId);

}  // namespace brisal
