#include "launch/shell.h"

#include <windows.h>

#include <shellapi.h>

namespace brisal {
namespace {

// The errors that say a path names nothing: no such file, folder, drive, medium, server or share,
// or no valid name at all.
bool IsNotFound(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_NOT_READY:
        case ERROR_DIRECTORY:
        case ERROR_FILENAME_EXCED_RANGE:
            return true;
        default:
            return false;
    }
}

class WinShell final : public Shell {
  public:
    // A file whose attributes cannot be read (held by the system, or in a folder the user may not
    // list) still exists; only the folder's own listing can then tell a folder from a file, and
    // when that is refused too, the shell is left to try.
    bool FileExists(const std::wstring& path) const override {
        if (path.empty()) {
            return false;
        }
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        }
        if (IsNotFound(GetLastError())) {
            return false;
        }
        WIN32_FIND_DATAW found{};
        const HANDLE search =
            FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
        if (search == INVALID_HANDLE_VALUE) {
            return !IsNotFound(GetLastError());
        }
        FindClose(search);
        return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }

    // ShellExecuteW takes no time limit.
    std::intptr_t Open(WindowHandle owner, const std::wstring& path, unsigned) override {
        const HINSTANCE result =
            ShellExecuteW(reinterpret_cast<HWND>(owner), L"Open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        return reinterpret_cast<std::intptr_t>(result);
    }
};

}  // namespace

Shell& SystemShell() {
    static WinShell shell;
    return shell;
}

}  // namespace brisal
