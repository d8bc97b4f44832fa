/*
 * Starts and watches real processes for the tests and reads the windows they open. ChildProcess
 * owns a started program and ends it on destruction; FileHolder adds two NamedEvents, one the
 * helper sets once it has the file and one that tells it to let go. RunProgram instead runs a
 * command to its end and returns its output and exit code.
 */
#include "support/test_support_win.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "util/filename.h"

namespace brisal::test {

std::wstring ExeFolder() {
    const std::wstring self = ExecutablePath();
    // The + 1 keeps the backslash: "C:\t\a.exe" gives "C:\t\". Without any backslash npos + 1
    // wraps to 0 and the result is empty.
    return self.substr(0, self.find_last_of(L'\\') + 1);
}

bool WaitFor(const std::function<bool()>& condition, DWORD limitMs) {
    const ULONGLONG end = GetTickCount64() + limitMs;
    // The condition is tried before the clock is read, so it is tried at least once even with a
    // limit of 0.
    while (!condition()) {
        if (GetTickCount64() > end) {
            return false;
        }
        Sleep(50);
    }
    return true;
}

// Shared for everything, so that reading never stands in the way of a program that replaces the file.
std::string ReadBytes(const std::wstring& path) {
    const UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string bytes;
    if (!file) {
        return bytes;
    }
    char buffer[65536];
    DWORD read = 0;
    // Success with 0 bytes is the end of the file. A read error ends the loop too, and the bytes
    // read so far are returned.
    while (ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
        bytes.append(buffer, read);
    }
    return bytes;
}

bool WriteBytes(const std::wstring& path, std::string_view bytes) {
    FILE* out = _wfopen(path.c_str(), L"wb");
    if (!out) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose writes out what is still buffered, so a full disk may show only here. It stands first
    // in the && so that the file is closed after a short write as well.
    return std::fclose(out) == 0 && written;
}

ChildProcess::ChildProcess(const std::wstring& path, const std::wstring& arguments)
    : ChildProcess(path, arguments, Options{}) {}

ChildProcess::ChildProcess(const std::wstring& path, const std::wstring& arguments, const Options& options) {
    // The quotes keep a path with spaces together as the program's first argument. The string is
    // not const because CreateProcessW may write into it.
    std::wstring commandLine = L"\"" + path + L"\"";
    if (!arguments.empty()) {
        commandLine += L" " + arguments;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    if (options.showCommand >= 0) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = static_cast<WORD>(options.showCommand);
    }
    // Only the job branch below resumes the thread, so a caller who passes CREATE_SUSPENDED
    // without a job gets a program that never runs by itself.
    const DWORD flags = options.creationFlags | (options.job ? CREATE_SUSPENDED : 0);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup,
                        &info)) {
        // Taken before the message is built, since that work may change the last error.
        const DWORD error = GetLastError();
        ADD_FAILURE() << "cannot start " << testing::PrintToString(path) << ", error " << error;
        return;
    }
    process_.reset(info.hProcess);
    UniqueHandle thread(info.hThread);
    pid_ = info.dwProcessId;
    if (options.job) {
        // Suspended until then, so that whatever it starts is in the job too.
        if (!AssignProcessToJobObject(options.job, process_.get())) {
            const DWORD error = GetLastError();
            ADD_FAILURE() << "cannot put " << testing::PrintToString(path) << " in the job, error " << error;
        }
        // Reached after a failed assignment too; otherwise the program would stay suspended until
        // it is terminated.
        ResumeThread(thread.get());
    }
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // Replacing the handle alone would leave the old program running with nobody to end it.
        Terminate();
        process_ = std::move(other.process_);
        pid_ = other.pid_;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    Terminate();
}

bool ChildProcess::Running() const {
    // A process handle is signalled once the process has ended, so a wait of 0 ms that times out
    // means it still runs.
    return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

bool ChildProcess::WaitForExit(DWORD limitMs) const {
    return process_ && WaitForSingleObject(process_.get(), limitMs) == WAIT_OBJECT_0;
}

std::optional<DWORD> ChildProcess::ExitCode() const {
    DWORD code = 0;
    // Running is asked first because GetExitCodeProcess succeeds for a live process as well and
    // gives STILL_ACTIVE (259), which would pass for a real code.
    if (!process_ || Running() || !GetExitCodeProcess(process_.get(), &code)) {
        return std::nullopt;
    }
    return code;
}

void ChildProcess::Terminate() {
    if (Running()) {
        TerminateProcess(process_.get(), 99);
        WaitForSingleObject(process_.get(), kWaitLimitMs);
    }
}

namespace {

std::wstring Decode(const std::string& bytes, UINT codePage) {
    if (bytes.empty()) {
        return {};
    }
    // The first call only measures, the second converts. As the byte count is passed, no
    // terminator is expected or counted.
    const int size = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), size);
    return text;
}

}  // namespace

Outcome RunProgram(std::wstring commandLine, UINT outputCodePage) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
    UniqueHandle reader(readEnd);
    UniqueHandle writer(writeEnd);
    // Both ends were created inheritable; the child needs only the write end.
    SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writer.get();
    startup.hStdError = writer.get();
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL created = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                        nullptr, &startup, &process);
    EXPECT_TRUE(created) << "CreateProcessW failed with " << GetLastError();
    if (!created) {
        return {};
    }
    UniqueHandle processHandle(process.hProcess);
    UniqueHandle threadHandle(process.hThread);
    // ReadFile reports the end only when the last write handle is closed. With this copy open the
    // loop below would never finish.
    writer.reset();

    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    // Reading comes before the wait for the exit: a child that fills the pipe blocks until someone
    // reads, and would never end.
    while (ReadFile(reader.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
        bytes.append(buffer, read);
    }
    EXPECT_EQ(WaitForSingleObject(processHandle.get(), 120000), WAIT_OBJECT_0);
    Outcome run;
    GetExitCodeProcess(processHandle.get(), &run.exitCode);
    // Decoded in one piece, so a character whose bytes fell into two reads stays whole.
    run.output = Decode(bytes, outputCodePage);
    return run;
}

NamedEvent::NamedEvent() {
    static int counter = 0;
    name_ = L"Local\\BrisalTest-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    // Manual reset: once set it stays set, so a wait that comes late still sees it.
    handle_.reset(CreateEventW(nullptr, TRUE, FALSE, name_.c_str()));
}

bool WaitForEvent(const NamedEvent& event, const ChildProcess& process) {
    // The event stands first because the lowest signalled index is returned: a helper that sets it
    // and ends at once still counts as having set it.
    const HANDLE handles[] = {event.Get(), process.Handle()};
    return WaitForMultipleObjects(2, handles, FALSE, kWaitLimitMs) == WAIT_OBJECT_0;
}

FileHolder::FileHolder(const std::wstring& path, DWORD holdMs) {
    process_ =
        ChildProcess(ExeFolder() + L"FileHolder.exe",
                     L"\"" + path + L"\" " + ready_.Name() + L" " + release_.Name() + L" " + std::to_wstring(holdMs),
                     {.creationFlags = CREATE_NO_WINDOW});
    // False when the helper did not start, ended early or took too long, so tests ask Held before
    // they rely on the lock.
    held_ = process_ && WaitForEvent(ready_, process_);
}

void FileHolder::Release() {
    if (process_) {
        release_.Set();
        process_.WaitForExit();
        // Ends a helper that ignored the event, and leaves process_ empty so that the destructor's
        // second Release does nothing.
        process_ = ChildProcess();
    }
}

std::vector<HWND> TopLevelWindows(DWORD pid) {
    struct Context {
        DWORD pid;
        std::vector<HWND> windows;
    } context{pid, {}};
    // The callback must be a plain function pointer, so the lambda captures nothing and gets its
    // context through LPARAM. Returning FALSE would stop the walk.
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* c = reinterpret_cast<Context*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == c->pid) {
                c->windows.push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&context));
    return context.windows;
}

std::vector<HWND> ChildWindows(HWND parent) {
    std::vector<HWND> windows;
    EnumChildWindows(
        parent,
        [](HWND window, LPARAM param) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

std::optional<std::wstring> TextOf(HWND window, UINT limitMs) {
    DWORD_PTR length = 0;
    // A plain SendMessageW would block for as long as the other program hangs. The limit holds for
    // each of the two messages, so the whole call may take twice limitMs.
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, limitMs, &length)) {
        return std::nullopt;
    }
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_NORMAL,
                             limitMs, &copied)) {
        return std::nullopt;
    }
    // The text may change between the two messages. If 5 characters were announced and 2 copied,
    // the result has 2; the terminator's place is cut off in either case.
    text.resize(std::min<std::size_t>(copied, length));
    return text;
}

}  // namespace brisal::test
