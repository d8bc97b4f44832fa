#pragma once

// The window finder and the privilege routine, as Win32 free routines.

#include <windows.h>

#include <span>
#include <vector>

namespace brisal {

// Enables a privilege in the access token of `process`. True exactly when GetLastError reads 0
// right after AdjustTokenPrivileges; otherwise the last error is the failing step's code.
bool EnablePrivilege(HANDLE process, const wchar_t* privilegeName);

// For each process id, the first top-level window of that process in EnumWindows order that is
// visible and enabled; nullptr where none is, and always for process id 0. One enumeration serves
// them all, and it ends once every process has its window.
std::vector<HWND> FindProcessWindows(std::span<const DWORD> processIds);

}  // namespace brisal
