// version.dll as a user could plant it beside Brisal.exe: a call of any of its functions from the
// program's own code leaves "<its path>.called" beside it, and every call passes on to the system's
// own, so a program that takes it keeps working and only the marker tells. Only the program's calls
// count: wine's own user32 imports version.dll and reads the program's version through it, so under
// wine the file is loaded and called in every program of its folder whatever the program does.

#include <windows.h>

#include <string>

namespace {

HMODULE SystemVersionDll() {
    static const HMODULE module = [] {
        wchar_t folder[MAX_PATH];
        const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
        return LoadLibraryW((std::wstring(folder, length) + L"\\version.dll").c_str());
    }();
    return module;
}

HMODULE ModuleAt(const void* address) {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(address), &module);
    return module;
}

// Leaves the marker when the caller is the program's own code, and gives the system's function.
template <typename Fn>
Fn System(const char* name, const void* caller) {
    if (ModuleAt(caller) == GetModuleHandleW(nullptr)) {
        wchar_t path[MAX_PATH];
        const DWORD length = GetModuleFileNameW(ModuleAt(reinterpret_cast<const void*>(&ModuleAt)), path, MAX_PATH);
        const std::wstring marker = std::wstring(path, length) + L".called";
        HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
    }
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(SystemVersionDll(), name)));
}

}  // namespace

// Exported under the system's names by planted_dll.def.
extern "C" {

DWORD WINAPI PlantedSize(LPCWSTR file, LPDWORD handle) {
    return System<DWORD(WINAPI*)(LPCWSTR, LPDWORD)>("GetFileVersionInfoSizeW", __builtin_return_address(0))(file,
                                                                                                            handle);
}

BOOL WINAPI PlantedInfo(LPCWSTR file, DWORD handle, DWORD size, LPVOID data) {
    return System<BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID)>("GetFileVersionInfoW", __builtin_return_address(0))(
        file, handle, size, data);
}

BOOL WINAPI PlantedQuery(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length) {
    return System<BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT)>("VerQueryValueW", __builtin_return_address(0))(
        block, subBlock, buffer, length);
}

}  // extern "C"
