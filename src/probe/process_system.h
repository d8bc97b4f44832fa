#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/handles.h"
#include "util/system_errors.h"

namespace brisal {

// Access rights and results with the values of Win32.
inline constexpr std::uint32_t kProcessTerminate = 0x0001;
inline constexpr std::uint32_t kProcessQueryInformation = 0x0400;
inline constexpr std::uint32_t kSynchronize = 0x00100000;
inline constexpr int kCstrLessThan = 1;
inline constexpr int kCstrEqual = 2;
inline constexpr int kCstrGreaterThan = 3;

// One record of a process snapshot.
struct ProcessEntry {
    std::uint32_t processId = 0;
    std::wstring exeFile;  // up to its first zero unit, at most 260 units
};

// What the watch engine asks of the system about processes and windows. Each operation returns what
// its Win32 call returns and leaves the thread's last error as that call does, so callers read
// GetLastError exactly where Win32 code would.
class ProcessSystem {
  public:
    virtual ~ProcessSystem() = default;

    virtual std::uint32_t GetLastError() const = 0;
    virtual void SetLastError(std::uint32_t code) = 0;

    // CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0); kInvalidSystemHandle on failure.
    virtual SystemHandle CreateProcessSnapshot() = 0;
    virtual bool Process32First(SystemHandle snapshot, ProcessEntry& entry) = 0;
    virtual bool Process32Next(SystemHandle snapshot, ProcessEntry& entry) = 0;
    // CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, ...): kCstrLessThan, kCstrEqual,
    // kCstrGreaterThan, or 0 on failure.
    virtual int CompareNames(std::wstring_view a, std::wstring_view b) const = 0;
    // Appends to `keys` a key whose plain comparison orders names as CompareNames does, so that a
    // long list is sorted with one key per name instead of a collation per comparison; false, with
    // nothing appended, where there is no such key.
    virtual bool AppendNameSortKey(std::wstring_view, std::wstring&) const { return false; }

    virtual SystemHandle GetCurrentProcess() = 0;
    // 0 on failure.
    virtual SystemHandle OpenProcess(std::uint32_t access, bool inheritHandle, std::uint32_t processId) = 0;
    virtual bool CloseHandle(SystemHandle handle) = 0;
    virtual bool TerminateProcess(SystemHandle process, std::uint32_t exitCode) = 0;
    // WaitForSingleObject(process, 0) on a handle opened with SYNCHRONIZE: whether the process has
    // ended. False also when the wait fails.
    virtual bool ProcessHasEnded(SystemHandle process) = 0;

    // True exactly when the privilege is now enabled in the process's token; otherwise the last
    // error is the failing step's code.
    virtual bool EnablePrivilege(SystemHandle process, std::wstring_view privilegeName) = 0;
    // For each process, its first visible, enabled top-level window in the system's order, or 0;
    // found in one pass over the top-level windows. Process id 0 never has one.
    virtual std::vector<WindowHandle> FindProcessWindows(std::span<const std::uint32_t> processIds) = 0;
    // GetWindowThreadProcessId: the process that owns the window; 0 when the window is gone.
    virtual std::uint32_t WindowProcessId(WindowHandle window) = 0;
    // SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, limitMs): whether it answered.
    virtual bool ProbeWindow(WindowHandle window, unsigned limitMs) = 0;
    // Whether the desktop is a Wayland session, where some programs' windows can be probed only
    // when the programs are started for it.
    virtual bool WaylandSession() const { return false; }
};

// The real processes and windows: Win32 on Windows; /proc, pidfds and X11 on Linux.
ProcessSystem& SystemProcesses();

// Closes a handle of a ProcessSystem once, when it goes away, keeping the thread's last error.
class UniqueSystemHandle {
  public:
    UniqueSystemHandle(ProcessSystem& system, SystemHandle handle, SystemHandle invalid = 0) noexcept
        : system_(system), handle_(handle), invalid_(invalid) {}
    UniqueSystemHandle(const UniqueSystemHandle&) = delete;
    UniqueSystemHandle& operator=(const UniqueSystemHandle&) = delete;
    ~UniqueSystemHandle() { reset(); }

    SystemHandle get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != invalid_; }

    void reset() noexcept { reset(invalid_); }
    void reset(SystemHandle handle) noexcept {
        const SystemHandle old = std::exchange(handle_, handle);
        if (old != invalid_) {
            const std::uint32_t lastError = system_.GetLastError();
            system_.CloseHandle(old);
            system_.SetLastError(lastError);
        }
    }

  private:
    ProcessSystem& system_;
    SystemHandle handle_;
    SystemHandle invalid_;
};

}  // namespace brisal
