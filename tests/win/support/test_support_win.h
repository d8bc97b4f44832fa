#pragma once

// Small helpers that the Windows tests share: the test program's folder, waiting for a condition,
// files, programs started or run to their end, named events, a file held open by another process,
// and the windows of other processes.

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/handles_win.h"

namespace brisal::test {

// How long a condition may take to come about, a helper to start or end: wine on a loaded machine
// can be slow.
inline constexpr DWORD kWaitLimitMs = 90'000;

// The folder of the running test program, ending in "\".
std::wstring ExeFolder();

// Polls until the condition holds, at most limitMs; whether it did.
bool WaitFor(const std::function<bool()>& condition, DWORD limitMs = kWaitLimitMs);

// The bytes of a file, read without keeping others from writing, replacing or deleting it; empty
// when it cannot be read.
std::string ReadBytes(const std::wstring& path);
// Writes the file whole; whether it was.
bool WriteBytes(const std::wstring& path, std::string_view bytes);

// A program the test started. It is terminated when its owner goes and it still runs, so a failing
// test leaves nothing behind.
class ChildProcess {
  public:
    struct Options {
        int showCommand = -1;  // the wShowWindow it is started with; -1: none
        DWORD creationFlags = 0;
        HANDLE job = nullptr;  // the job it runs in from its first instruction on
    };

    ChildProcess() = default;
    // Starts path with the arguments after its quoted path; a failure is reported to the test.
    ChildProcess(const std::wstring& path, const std::wstring& arguments);
    ChildProcess(const std::wstring& path, const std::wstring& arguments, const Options& options);
    ChildProcess(ChildProcess&&) = default;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ~ChildProcess();

    explicit operator bool() const { return static_cast<bool>(process_); }
    HANDLE Handle() const { return process_.get(); }
    DWORD Pid() const { return pid_; }
    bool Running() const;
    // Whether it ended within limitMs.
    bool WaitForExit(DWORD limitMs = kWaitLimitMs) const;
    // Its exit code once it has ended.
    std::optional<DWORD> ExitCode() const;
    // Ends it at once, if it still runs, and waits until it has.
    void Terminate();

  private:
    UniqueHandle process_;
    DWORD pid_ = 0;
};

struct Outcome {
    DWORD exitCode = 0;
    std::wstring output;
};

// Runs a command line to its end and collects what it writes to its standard output and error.
Outcome RunProgram(std::wstring commandLine, UINT outputCodePage);

// A named event of this test process, for a helper to open by name.
class NamedEvent {
  public:
    NamedEvent();
    const std::wstring& Name() const { return name_; }
    HANDLE Get() const { return handle_.get(); }
    void Set() const { SetEvent(handle_.get()); }

  private:
    std::wstring name_;
    UniqueHandle handle_;
};

// Whether the event was set before the process ended or the time ran out.
bool WaitForEvent(const NamedEvent& event, const ChildProcess& process);

// FileHolder.exe holding a file open with share mode 0 until Release, or until holdMs have passed.
class FileHolder {
  public:
    explicit FileHolder(const std::wstring& path, DWORD holdMs = 600'000);
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;
    ~FileHolder() { Release(); }

    bool Held() const { return held_; }
    void Release();

  private:
    NamedEvent ready_;
    NamedEvent release_;
    ChildProcess process_;
    bool held_ = false;
};

// Every top-level window of the process, visible or not, in EnumWindows order.
std::vector<HWND> TopLevelWindows(DWORD pid);
// Every child window of a window, descendants included.
std::vector<HWND> ChildWindows(HWND parent);
std::wstring ClassOf(HWND window);
// The text of a window of any process through WM_GETTEXT; nullopt when it does not answer in time.
std::optional<std::wstring> TextOf(HWND window, UINT limitMs = 10'000);

}  // namespace brisal::test
