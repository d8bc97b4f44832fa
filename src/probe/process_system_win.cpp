/*
 * Answers the process seam with direct Win32 calls, casting handles and windows between integers
 * and Win32 types on the way. Snapshots are taken and walked through functions looked up at run
 * time, with one helper behind both walking steps. The window search makes a single enumeration
 * for a whole list of process ids, its callback filling one result slot per id and stopping once
 * no slot is left to fill.
 */
#include "probe/process_system_win.h"

#include <tlhelp32.h>

#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

#include "probe/process_system.h"
#include "util/handles_win.h"
#include "util/system_dll_win.h"

namespace brisal {
namespace {

using CreateSnapshotFn = decltype(&::CreateToolhelp32Snapshot);
using WalkFn = decltype(&::Process32FirstW);

// The snapshot functions, looked up in kernel32.dll once, at first use.
struct SnapshotFunctions {
    CreateSnapshotFn createSnapshot = nullptr;
    WalkFn first = nullptr;
    WalkFn next = nullptr;

    // All three are required before a snapshot is taken, so none is created that could not be
    // walked.
    bool Found() const { return createSnapshot && first && next; }

    static const SnapshotFunctions& Get() {
        // Initialized once even when threads race to the first call. A failed lookup is kept as
        // well, not tried again.
        static const SnapshotFunctions functions = Load();
        return functions;
    }

  private:
    static SnapshotFunctions Load() {
        SnapshotFunctions functions;
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        functions.createSnapshot = LookupFunction<CreateSnapshotFn>(kernel, "CreateToolhelp32Snapshot");
        functions.first = LookupFunction<WalkFn>(kernel, "Process32FirstW");
        functions.next = LookupFunction<WalkFn>(kernel, "Process32NextW");
        return functions;
    }
};

HANDLE AsHandle(SystemHandle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

SystemHandle FromHandle(HANDLE handle) {
    return reinterpret_cast<SystemHandle>(handle);
}

// False means the end of the list or a failure, which only the last error tells apart; `entry` is
// then left as it was.
bool Walk(WalkFn fn, SystemHandle snapshot, ProcessEntry& entry) {
    if (!fn) {
        ::SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }
    // The record's size is that of this build: 568 bytes on x64, where the 32-bit 556 fails.
    PROCESSENTRY32W record{};
    record.dwSize = sizeof(record);
    if (!fn(AsHandle(snapshot), &record)) {
        return false;
    }
    entry.processId = record.th32ProcessID;
    // The length is bounded by the array, so a name that fills it without a terminating zero is
    // not read past its end.
    entry.exeFile.assign(record.szExeFile, wcsnlen(record.szExeFile, std::size(record.szExeFile)));
    return true;
}

// `found` runs parallel to `processIds`. `missing` has to match the nonzero ids whose slot is
// still null, because it decides when the enumeration ends.
struct WindowSearch {
    std::span<const DWORD> processIds;
    std::vector<HWND> found;  // one per process id
    std::size_t missing;      // process ids still without a window
};

// Visibility and enabled state are asked only of the windows of the processes searched for.
BOOL CALLBACK FindWindowsCallback(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<WindowSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    bool checked = false;
    bool qualifies = false;
    // Goes on after a match, since an id may be listed twice: for 40, 7, 40 `missing` starts at 3,
    // and one window of process 40 fills slots 0 and 2 and leaves 1.
    for (std::size_t i = 0; i < search->processIds.size(); ++i) {
        if (search->processIds[i] != owner || search->found[i] != nullptr) {
            continue;
        }
        if (!checked) {
            qualifies = IsWindowVisible(window) && IsWindowEnabled(window);
            checked = true;
        }
        // The enumeration continues, so a later window of the same process can still qualify, such
        // as a modal dialog whose owner window is disabled.
        if (!qualifies) {
            return TRUE;
        }
        search->found[i] = window;
        --search->missing;
    }
    return search->missing > 0 ? TRUE : FALSE;
}

class WinProcessSystem final : public ProcessSystem {
  public:
    std::uint32_t GetLastError() const override { return ::GetLastError(); }
    void SetLastError(std::uint32_t code) override { ::SetLastError(code); }

    SystemHandle CreateProcessSnapshot() override {
        const SnapshotFunctions& functions = SnapshotFunctions::Get();
        if (!functions.Found()) {
            ::SetLastError(ERROR_PROC_NOT_FOUND);
            return kInvalidSystemHandle;
        }
        // A failure here is INVALID_HANDLE_VALUE, whereas OpenProcess fails with null.
        return FromHandle(functions.createSnapshot(TH32CS_SNAPPROCESS, 0));
    }
    bool Process32First(SystemHandle snapshot, ProcessEntry& entry) override {
        return Walk(SnapshotFunctions::Get().first, snapshot, entry);
    }
    bool Process32Next(SystemHandle snapshot, ProcessEntry& entry) override {
        return Walk(SnapshotFunctions::Get().next, snapshot, entry);
    }
    int CompareNames(std::wstring_view a, std::wstring_view b) const override {
        // The lengths are passed explicitly because a string view need not end in a zero.
        return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()));
    }

    SystemHandle GetCurrentProcess() override { return FromHandle(::GetCurrentProcess()); }
    SystemHandle OpenProcess(std::uint32_t access, bool inheritHandle, std::uint32_t processId) override {
        return FromHandle(::OpenProcess(access, inheritHandle ? TRUE : FALSE, processId));
    }
    bool CloseHandle(SystemHandle handle) override { return ::CloseHandle(AsHandle(handle)) != FALSE; }
    bool TerminateProcess(SystemHandle process, std::uint32_t exitCode) override {
        return ::TerminateProcess(AsHandle(process), exitCode) != FALSE;
    }
    bool ProcessHasEnded(SystemHandle process) override {
        // The zero timeout makes this a check that returns at once; a process still running gives
        // WAIT_TIMEOUT.
        return WaitForSingleObject(AsHandle(process), 0) == WAIT_OBJECT_0;
    }

    bool EnablePrivilege(SystemHandle process, std::wstring_view privilegeName) override {
        // Qualified because the member of the same name hides the free function here. The
        // temporary string supplies the terminating zero and lives until the call returns.
        return brisal::EnablePrivilege(AsHandle(process), std::wstring(privilegeName).c_str());
    }
    std::vector<WindowHandle> FindProcessWindows(std::span<const std::uint32_t> processIds) override {
        // Copied because DWORD is unsigned long, a different type from std::uint32_t even at equal
        // size, so the span cannot be passed on as it is.
        const std::vector<DWORD> ids(processIds.begin(), processIds.end());
        std::vector<WindowHandle> windows;
        for (const HWND window : brisal::FindProcessWindows(ids)) {
            windows.push_back(reinterpret_cast<WindowHandle>(window));
        }
        return windows;
    }
    std::uint32_t WindowProcessId(WindowHandle window) override {
        DWORD owner = 0;
        return GetWindowThreadProcessId(reinterpret_cast<HWND>(window), &owner) != 0 ? owner : 0;
    }
    bool ProbeWindow(WindowHandle window, unsigned limitMs) override {
        DWORD_PTR result = 0;
        // WM_NULL asks nothing of the window, but its thread must process messages to answer. With
        // SMTO_ABORTIFHUNG the call gives up before the limit if the system already regards that
        // thread as hung.
        return SendMessageTimeoutW(reinterpret_cast<HWND>(window), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, limitMs, &result) !=
               0;
    }
};

}  // namespace

ProcessSystem& SystemProcesses() {
    static WinProcessSystem system;
    return system;
}

// AdjustTokenPrivileges also succeeds when the token lacks the privilege; only the last error
// (ERROR_NOT_ALL_ASSIGNED then) tells, so it decides the result.
bool EnablePrivilege(HANDLE process, const wchar_t* privilegeName) {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(process, TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &rawToken)) {
        return false;
    }
    const UniqueHandle token(rawToken);
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    // A privilege is known to the token by a locally assigned id, which the null system name looks
    // up on this machine.
    if (!LookupPrivilegeValueW(nullptr, privilegeName, &privileges.Privileges[0].Luid)) {
        return false;
    }
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
    // Read before `token` closes its handle on leaving the scope, so that close cannot change the
    // result.
    return ::GetLastError() == ERROR_SUCCESS;
}

std::vector<HWND> FindProcessWindows(std::span<const DWORD> processIds) {
    WindowSearch search{processIds, std::vector<HWND>(processIds.size(), nullptr), 0};
    for (const DWORD id : processIds) {
        // Id 0 is not waited for: with 0 and 52 the search ends at the first qualifying window of
        // 52, and a list that is empty or all zeros skips the enumeration.
        search.missing += id != 0 ? 1 : 0;
    }
    if (search.missing > 0) {
        // The return value is not used: EnumWindows also returns FALSE when the callback stops it
        // early, which here means every id was found.
        EnumWindows(FindWindowsCallback, reinterpret_cast<LPARAM>(&search));
    }
    return search.found;
}

}  // namespace brisal
