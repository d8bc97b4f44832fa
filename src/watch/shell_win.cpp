/*
 * Checks for files and opens them through the Windows shell, by way of the one Shell object that
 * SystemShell hands out.
 */
#include "watch/shell.h"

#include <windows.h>

#include <shellapi.h>

namespace brisal {
namespace {

class WinShell final : public Shell {
  public:
    bool FileExists(const std::wstring& path) const override {
        if (path.empty()) {
            return false;
        }
        const DWORD attributes = GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }

    // ShellExecuteW takes no time limit.
    std::intptr_t Open(WindowHandle owner, const std::wstring& path, unsigned) override {
        const HINSTANCE result =
            ShellExecuteW(reinterpret_cast<HWND>(owner), L"Open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        // The result is no real handle: above 32 means success, otherwise it is an error code, so
        // the caller gets the number.
        return reinterpret_cast<std::intptr_t>(result);
    }
};

}  // namespace

Shell& SystemShell() {
    static WinShell shell;
    return shell;
}

}  // namespace brisal
