#pragma once

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/virtual_time.h"
#include "probe/process_system.h"

namespace brisal::test {

// How a process's window takes the probe.
enum class Probe {
    Answers,
    Hangs,        // the probe waits its whole limit, then gives up
    AlreadyHung,  // the system already counts the window as hung: no answer at once
};

// One running process and how it behaves towards the watch engine.
struct FakeProcess {
    std::wstring exeFile;  // as the snapshot reports it
    std::uint32_t pid = 0;
    WindowHandle window = 0;  // its first visible, enabled top-level window; 0 for none
    Probe probe = Probe::Answers;
    std::uint32_t openError = 0;           // every OpenProcess fails with this code...
    bool privilegeOpens = false;           // ...unless SeDebugPrivilege is enabled and this is set
    std::uint32_t openTerminateError = 0;  // OpenProcess for PROCESS_TERMINATE fails with this code
    std::uint32_t terminateError = 0;      // TerminateProcess fails with this code
    std::uint64_t serial = 0;              // which process this is, whatever its pid; set at its first open
};

// A process table that answers like Windows does, last-error codes included. Processes stand in
// `processes` in snapshot order; a terminated one leaves it and its exit code is kept. A process
// handle stays with the process it was opened for, even after that one has left and another took
// its pid.
class FakeProcessSystem : public ProcessSystem {
  public:
    explicit FakeProcessSystem(VirtualTime& time) : time_(time) {}

    std::vector<FakeProcess> processes;
    bool snapshotFails = false;
    bool snapshotThrows = false;       // as when memory runs out
    std::size_t walkLimit = SIZE_MAX;  // Process32Next fails with ERROR_NO_MORE_FILES after this many
    bool tokenHasDebugPrivilege = false;
    bool debugPrivilegeEnabled = false;
    bool waylandSession = false;
    bool sortKeys = false;  // whether NameSortKey gives keys, as the Linux system does

    // What the engine did.
    std::map<std::uint32_t, std::uint32_t> exitCodes;  // by pid, of terminated processes
    int enablePrivilegeCalls = 0;
    int windowSearches = 0;  // passes over the top-level windows
    int terminateCalls = 0;
    int badCloses = 0;  // CloseHandle of something not open
    std::map<WindowHandle, int> probes;
    // Runs while a probe that hangs waits, as another program would meanwhile.
    std::function<void()> duringProbe;
    // A probe that hangs lets due timers fire while it waits, as the Linux program's wait runs its
    // event loop; otherwise it blocks the thread, as on Windows.
    bool probeRunsEvents = false;

    FakeProcess& Process(std::uint32_t pid) {
        const auto found = std::find_if(processes.begin(), processes.end(), [&](auto& p) { return p.pid == pid; });
        if (found == processes.end()) {
            throw std::out_of_range("no such fake process");
        }
        return *found;
    }
    std::size_t OpenHandleCount() const { return handles_.size(); }
    int ProbeCount() const {
        int total = 0;
        for (const auto& [window, count] : probes) {
            total += count;
        }
        return total;
    }

    std::uint32_t GetLastError() const override { return lastError_; }
    void SetLastError(std::uint32_t code) override { lastError_ = code; }

    SystemHandle CreateProcessSnapshot() override {
        if (snapshotThrows) {
            throw std::runtime_error("Out of memory");
        }
        if (snapshotFails) {
            lastError_ = kErrorAccessDenied;
            return kInvalidSystemHandle;
        }
        Handle handle;
        handle.kind = Handle::Snapshot;
        for (const FakeProcess& p : processes) {
            handle.entries.push_back({p.pid, p.exeFile});
        }
        return Add(std::move(handle));
    }
    bool Process32First(SystemHandle snapshot, ProcessEntry& entry) override {
        if (Handle* handle = Find(snapshot, Handle::Snapshot)) {
            handle->cursor = 0;
            return Walk(*handle, entry);
        }
        return false;
    }
    bool Process32Next(SystemHandle snapshot, ProcessEntry& entry) override {
        Handle* handle = Find(snapshot, Handle::Snapshot);
        return handle && Walk(*handle, entry);
    }
    // Case-insensitive, as NORM_IGNORECASE compares.
    int CompareNames(std::wstring_view a, std::wstring_view b) const override {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const auto ca = std::towupper(static_cast<wint_t>(a[i]));
            const auto cb = std::towupper(static_cast<wint_t>(b[i]));
            if (ca != cb) {
                return ca < cb ? kCstrLessThan : kCstrGreaterThan;
            }
        }
        return a.size() == b.size() ? kCstrEqual : (a.size() < b.size() ? kCstrLessThan : kCstrGreaterThan);
    }
    // With sortKeys, the upper-case name: it orders as CompareNames does.
    bool AppendNameSortKey(std::wstring_view name, std::wstring& keys) const override {
        if (sortKeys) {
            for (const wchar_t c : name) {
                keys.push_back(static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c))));
            }
        }
        return sortKeys;
    }

    SystemHandle GetCurrentProcess() override { return kInvalidSystemHandle; }
    SystemHandle OpenProcess(std::uint32_t access, bool, std::uint32_t processId) override {
        const FakeProcess* process = Live(processId);
        if (!process) {
            lastError_ = kErrorInvalidParameter;
            return 0;
        }
        if ((access & kProcessTerminate) != 0 && process->openTerminateError != 0) {
            lastError_ = process->openTerminateError;
            return 0;
        }
        if (process->openError != 0 && !(process->privilegeOpens && debugPrivilegeEnabled)) {
            lastError_ = process->openError;
            return 0;
        }
        Handle handle;
        handle.kind = Handle::Process;
        handle.pid = processId;
        handle.access = access;
        handle.serial = SerialOf(processId);
        return Add(std::move(handle));
    }
    bool CloseHandle(SystemHandle handle) override {
        if (handles_.erase(handle) == 0) {
            ++badCloses;
            lastError_ = kErrorInvalidHandle;
            return false;
        }
        return true;
    }
    bool TerminateProcess(SystemHandle process, std::uint32_t exitCode) override {
        ++terminateCalls;
        const Handle* handle = Find(process, Handle::Process);
        if (!handle) {
            return false;
        }
        const FakeProcess* target = Same(*handle);
        // An ended process is not terminated again: Windows refuses with access denied.
        if ((handle->access & kProcessTerminate) == 0 || !target) {
            lastError_ = kErrorAccessDenied;
            return false;
        }
        if (target->terminateError != 0) {
            lastError_ = target->terminateError;
            return false;
        }
        exitCodes[handle->pid] = exitCode;
        const std::uint64_t serial = target->serial;
        std::erase_if(processes, [&](const FakeProcess& p) { return p.serial == serial; });
        return true;
    }
    bool ProcessHasEnded(SystemHandle process) override {
        const Handle* handle = Find(process, Handle::Process);
        if (!handle || (handle->access & kSynchronize) == 0) {
            lastError_ = handle ? kErrorAccessDenied : kErrorInvalidHandle;
            return false;
        }
        return Same(*handle) == nullptr;
    }

    bool EnablePrivilege(SystemHandle process, std::wstring_view privilegeName) override {
        ++enablePrivilegeCalls;
        if (process != GetCurrentProcess()) {
            lastError_ = kErrorInvalidHandle;
            return false;
        }
        if (privilegeName != L"SeDebugPrivilege") {
            lastError_ = kErrorNoSuchPrivilege;
            return false;
        }
        // AdjustTokenPrivileges succeeds either way; only the last error tells.
        lastError_ = tokenHasDebugPrivilege ? kErrorSuccess : kErrorNotAllAssigned;
        debugPrivilegeEnabled = debugPrivilegeEnabled || tokenHasDebugPrivilege;
        return tokenHasDebugPrivilege;
    }
    std::vector<WindowHandle> FindProcessWindows(std::span<const std::uint32_t> processIds) override {
        ++windowSearches;
        std::vector<WindowHandle> found;
        for (const std::uint32_t pid : processIds) {
            const FakeProcess* process = Live(pid);
            found.push_back(process ? process->window : 0);
        }
        return found;
    }
    std::uint32_t WindowProcessId(WindowHandle window) override {
        const auto owner = std::find_if(processes.begin(), processes.end(),
                                        [&](auto& p) { return window != 0 && p.window == window; });
        if (owner == processes.end()) {
            lastError_ = kErrorInvalidWindowHandle;
            return 0;
        }
        return owner->pid;
    }
    bool ProbeWindow(WindowHandle window, unsigned limitMs) override {
        ++probes[window];
        const auto owner = std::find_if(processes.begin(), processes.end(),
                                        [&](auto& p) { return window != 0 && p.window == window; });
        if (owner == processes.end()) {
            lastError_ = kErrorInvalidWindowHandle;
            return false;
        }
        switch (owner->probe) {
            case Probe::Answers:
                return true;
            case Probe::Hangs:
                if (probeRunsEvents) {
                    time_.Advance(limitMs);
                } else {
                    time_.Sleep(limitMs);
                }
                if (duringProbe) {
                    duringProbe();
                }
                lastError_ = kErrorTimeout;
                return false;
            case Probe::AlreadyHung:
                lastError_ = kErrorTimeout;
                return false;
        }
        return false;
    }
    bool WaylandSession() const override { return waylandSession; }

  private:
    struct Handle {
        enum Kind { Snapshot, Process } kind = Snapshot;
        std::vector<ProcessEntry> entries;
        std::size_t cursor = 0;
        std::uint32_t pid = 0;
        std::uint32_t access = 0;
        std::uint64_t serial = 0;
    };

    SystemHandle Add(Handle handle) {
        nextHandle_ += 4;
        handles_.emplace(nextHandle_, std::move(handle));
        return nextHandle_;
    }
    Handle* Find(SystemHandle value, Handle::Kind kind) {
        const auto found = handles_.find(value);
        if (found == handles_.end() || found->second.kind != kind) {
            lastError_ = kErrorInvalidHandle;
            return nullptr;
        }
        return &found->second;
    }
    bool Walk(Handle& handle, ProcessEntry& entry) {
        if (handle.cursor >= handle.entries.size() || handle.cursor >= walkLimit) {
            lastError_ = kErrorNoMoreFiles;
            return false;
        }
        entry = handle.entries[handle.cursor++];
        return true;
    }
    std::uint64_t SerialOf(std::uint32_t pid) {
        FakeProcess& process = Process(pid);
        if (process.serial == 0) {
            process.serial = ++nextSerial_;
        }
        return process.serial;
    }
    // The process a handle was opened for, while it is still running.
    const FakeProcess* Same(const Handle& handle) const {
        const auto found =
            std::find_if(processes.begin(), processes.end(), [&](auto& p) { return p.serial == handle.serial; });
        return found != processes.end() ? &*found : nullptr;
    }
    const FakeProcess* Live(std::uint32_t pid) const {
        const auto found = std::find_if(processes.begin(), processes.end(), [&](auto& p) { return p.pid == pid; });
        return pid != 0 && found != processes.end() ? &*found : nullptr;
    }

    VirtualTime& time_;
    std::uint32_t lastError_ = 0;
    SystemHandle nextHandle_ = 0x100;
    std::uint64_t nextSerial_ = 0;
    std::map<SystemHandle, Handle> handles_;
};

}  // namespace brisal::test
