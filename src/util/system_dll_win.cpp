#include "util/system_dll_win.h"

#include <string>

namespace brisal {

HMODULE LoadSystemDll(const wchar_t* name) {
    // By full path: a bare name would be handed a module of that name already in the process, from
    // wherever it came (wine's own user32 loads version.dll from the program's folder), and Windows 7
    // without its loader update knows no flag that keeps to the system folder.
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return nullptr;
    }
    return LoadLibraryExW((std::wstring(folder, length) + L"\\" + name).c_str(), nullptr, 0);
}

void SearchSystemFolderOnly() {
    // In kernel32 since Windows 8; Windows 7 has it only with its loader update.
    using SetDirectoriesFn = BOOL(WINAPI*)(DWORD);
    const auto set = LookupFunction<SetDirectoriesFn>(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories");
    if (set) {
        set(LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
}

}  // namespace brisal
