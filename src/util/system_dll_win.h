#pragma once

// Functions of system DLLs that an older Windows may lack, or that must not be taken from the
// program's folder: looked up at run time, from the system folder only.

#include <windows.h>

namespace brisal {

// The system folder's DLL of this name, loaded once for the life of the process; null when it fails.
HMODULE LoadSystemDll(const wchar_t* name);

// The function, null when the module is null or lacks it.
template <typename Fn>
Fn LookupFunction(HMODULE module, const char* name) {
    if (!module) {
        return nullptr;
    }
    // Through void(*)(): the one function pointer type that any other converts to cleanly.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Every later load without a full path, by the program or by a system DLL on its behalf, searches
// the system folder only: the program's folder may hold files that any user put there.
void SearchSystemFolderOnly();

}  // namespace brisal
