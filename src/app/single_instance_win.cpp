#include <windows.h>

#include "app/single_instance.h"

namespace brisal {
namespace {

HWND AsWindow(std::uintptr_t window) {
    return reinterpret_cast<HWND>(window);
}

struct MarkSearch {
    const wchar_t* name;
    HWND found;
};

BOOL CALLBACK FindMarkedWindow(HWND window, LPARAM lParam) {
    auto* search = reinterpret_cast<MarkSearch*>(lParam);
    if (GetPropW(window, search->name)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

// The mutex only marks the name; nobody waits on it. Asking for no more than SYNCHRONIZE also
// opens one that an elevated copy created. A claim that the system can neither grant nor refuse
// counts as granted: a watchdog that runs twice is better than none.
InstanceClaim::InstanceClaim(const std::wstring& name) : name_(name) {
    const std::wstring objectName = L"Local\\" + name_;
    SetLastError(ERROR_SUCCESS);
    const HANDLE mutex = CreateMutexExW(nullptr, objectName.c_str(), 0, SYNCHRONIZE);
    const DWORD error = GetLastError();
    object_ = reinterpret_cast<std::uintptr_t>(mutex);
    heldElsewhere_ = mutex ? error == ERROR_ALREADY_EXISTS : error == ERROR_ACCESS_DENIED;
}

InstanceClaim::~InstanceClaim() {
    MarkWindow(0);
    if (object_) {
        CloseHandle(reinterpret_cast<HANDLE>(object_));
    }
}

void InstanceClaim::MarkWindow(std::uintptr_t window) {
    if (window_ && IsWindow(AsWindow(window_))) {
        RemovePropW(AsWindow(window_), name_.c_str());
    }
    window_ = 0;
    if (window && SetPropW(AsWindow(window), name_.c_str(), reinterpret_cast<HANDLE>(1))) {
        window_ = window;
    }
}

// The copy that was just started may give the foreground away: the user started it.
bool BringMarkedWindowForward(const std::wstring& name) {
    MarkSearch search{name.c_str(), nullptr};
    EnumWindows(FindMarkedWindow, reinterpret_cast<LPARAM>(&search));
    if (!search.found) {
        return false;
    }
    // Asynchronous, so that a copy busy with a probe does not hold this one up.
    if (IsIconic(search.found)) {
        ShowWindowAsync(search.found, SW_RESTORE);
    }
    SetForegroundWindow(search.found);
    return true;
}

}  // namespace brisal
