#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/watch_fixture.h"
#include "probe/process_system.h"
#include "probe/process_system_win.h"
#include "support/test_support_win.h"
#include "util/datetime.h"
#include "util/error_text.h"
#include "util/filename.h"
#include "util/handles_win.h"
#include "watch/process_list.h"

namespace brisal {
namespace {

using test::ClassOf;
using test::kWaitLimitMs;
using test::WaitFor;

// Torvek.exe copied under a name the test chooses and started with arguments; ended when the
// test is done if it still runs.
class TorvekCopy {
  public:
    TorvekCopy(const std::wstring& exeName, const std::wstring& arguments) {
        const std::wstring folder = test::ExeFolder() + L"watch-win\\";
        CreateDirectoryW(folder.c_str(), nullptr);
        const std::wstring path = folder + exeName;
        // A copy left running by an earlier run keeps the file; it is the same program.
        CopyFileW((test::ExeFolder() + L"Torvek.exe").c_str(), path.c_str(), FALSE);
        process_ = test::ChildProcess(path, arguments);
    }

    DWORD Pid() const { return process_.Pid(); }
    HANDLE Process() const { return process_.Handle(); }
    bool Running() const { return process_.Running(); }
    bool WaitForExit() const { return process_.WaitForExit(); }
    std::optional<DWORD> ExitCode() const { return process_.ExitCode(); }

    // Waits for a top-level window of the class, visible when asked; nullptr when none came.
    HWND WaitForWindow(const std::wstring& className, bool visible) const {
        HWND found = nullptr;
        WaitFor([&] {
            for (HWND window : test::TopLevelWindows(Pid())) {
                if (ClassOf(window) == className && (!visible || IsWindowVisible(window))) {
                    found = window;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

  private:
    test::ChildProcess process_;
};

// Waits until the program has stopped answering its window.
bool WaitUntilHung(HWND window) {
    return WaitFor([&] { return !SystemProcesses().ProbeWindow(reinterpret_cast<WindowHandle>(window), 1000); });
}

// The handles this process holds. Wine's GetProcessHandleCount gives 0, so the low handle values,
// where a process with few handles has them all, are tried one by one.
DWORD HandleCount() {
    DWORD count = 0;
    for (UINT_PTR value = 4; value < 0x2000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++count;
        }
    }
    return count;
}

TEST(GetProcessListWin, TwoCopiesOfOneProgramStandNewestFirst) {
    TorvekCopy older(L"WatchOrder.exe", L"--hidden");
    ASSERT_TRUE(older.WaitForWindow(L"TorvekWindow", false));
    TorvekCopy newer(L"WatchOrder.exe", L"--hidden");
    ASSERT_TRUE(newer.WaitForWindow(L"TorvekWindow", false));

    ProcessList list;
    GetProcessList(list, Duplicates::Accept, SystemProcesses());
    std::vector<std::uint32_t> copies;
    bool foundSelf = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].name == L"WatchOrder.exe") {
            copies.push_back(list[i].processId);
        }
        foundSelf = foundSelf ||
                    (list[i].processId == GetCurrentProcessId() && list[i].name == ExtractFileName(ExecutablePath()));
        if (i > 0) {
            EXPECT_NE(SystemProcesses().CompareNames(list[i - 1].name, list[i].name), kCstrGreaterThan)
                << "out of order at " << i;
        }
    }
    EXPECT_TRUE(foundSelf) << "the walk did not reach this test program";
    EXPECT_EQ(copies, (std::vector<std::uint32_t>{newer.Pid(), older.Pid()}));

    GetProcessList(list, Duplicates::Ignore, SystemProcesses());
    std::vector<std::uint32_t> ignored;
    for (const ProcessListEntry& entry : list) {
        if (entry.name == L"WatchOrder.exe") {
            ignored.push_back(entry.processId);
        }
    }
    EXPECT_EQ(ignored, std::vector<std::uint32_t>{newer.Pid()});
}

// One pass finds the window of each process: only a visible, enabled one.
TEST(FindProcessWindowsWin, FindsOnlyAVisibleEnabledWindowOfEachProcess) {
    struct Case {
        const wchar_t* exeName;
        const wchar_t* arguments;
        const wchar_t* waitForClass;  // the state is final once this window is there
        bool waitVisible;
        const wchar_t* expectedClass;  // empty: none is found
    };
    const Case cases[] = {
        {L"WatchShown.exe", L"", L"TorvekWindow", true, L"TorvekWindow"},
        {L"WatchHidden.exe", L"--hidden", L"TorvekWindow", false, L""},
        {L"WatchDisabled.exe", L"--disabled", L"TorvekWindow", true, L""},
        // The modal dialog stands before its disabled owner.
        {L"WatchModal.exe", L"--modal", L"#32770", true, L"#32770"},
    };
    std::vector<std::unique_ptr<TorvekCopy>> copies;
    std::vector<DWORD> pids;
    for (const Case& c : cases) {
        copies.push_back(std::make_unique<TorvekCopy>(c.exeName, c.arguments));
        ASSERT_TRUE(copies.back()->WaitForWindow(c.waitForClass, c.waitVisible));
        pids.push_back(copies.back()->Pid());
    }
    pids.push_back(0);
    const std::vector<HWND> found = FindProcessWindows(pids);
    ASSERT_EQ(found.size(), pids.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << ToUtf8(cases[i].exeName));
        EXPECT_EQ(found[i] ? ClassOf(found[i]) : L"", cases[i].expectedClass);
        if (found[i]) {
            EXPECT_TRUE(IsWindowVisible(found[i]));
            EXPECT_TRUE(IsWindowEnabled(found[i]));
            DWORD owner = 0;
            GetWindowThreadProcessId(found[i], &owner);
            EXPECT_EQ(owner, pids[i]);
        }
    }
    EXPECT_EQ(found.back(), nullptr) << "process id 0 has no window";
}

TEST(ProbeWindowWin, AnAnsweringWindowAnswersAndAHungOrGoneOneDoesNot) {
    TorvekCopy answering(L"WatchAnswers.exe", L"");
    TorvekCopy hanging(L"WatchHangs.exe", L"--hang-after=500");
    TorvekCopy leaving(L"WatchLeaves.exe", L"");
    const HWND answeringWindow = answering.WaitForWindow(L"TorvekWindow", true);
    const HWND hangingWindow = hanging.WaitForWindow(L"TorvekWindow", true);
    const HWND leavingWindow = leaving.WaitForWindow(L"TorvekWindow", true);
    ASSERT_TRUE(answeringWindow && hangingWindow && leavingWindow);

    EXPECT_TRUE(SystemProcesses().ProbeWindow(reinterpret_cast<WindowHandle>(answeringWindow), 15'000));
    ASSERT_TRUE(WaitUntilHung(hangingWindow));
    EXPECT_FALSE(SystemProcesses().ProbeWindow(reinterpret_cast<WindowHandle>(hangingWindow), 1000));
    EXPECT_TRUE(SystemProcesses().ProbeWindow(reinterpret_cast<WindowHandle>(answeringWindow), 15'000));

    TerminateProcess(leaving.Process(), 0);
    ASSERT_EQ(WaitForSingleObject(leaving.Process(), kWaitLimitMs), WAIT_OBJECT_0);
    EXPECT_FALSE(SystemProcesses().ProbeWindow(reinterpret_cast<WindowHandle>(leavingWindow), 1000));
}

TEST(EnablePrivilegeWin, IsTrueExactlyWhenTheLastErrorIsZero) {
    struct Case {
        HANDLE process;
        const wchar_t* privilege;
        std::vector<DWORD> allowedErrors;  // an elevated run enables it, an ordinary one cannot
    };
    const Case cases[] = {
        {GetCurrentProcess(), L"SeDebugPrivilege", {ERROR_SUCCESS, ERROR_NOT_ALL_ASSIGNED}},
        {GetCurrentProcess(), L"SeNoSuchPrivilege", {ERROR_NO_SUCH_PRIVILEGE}},
        {nullptr, L"SeDebugPrivilege", {ERROR_INVALID_HANDLE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.privilege));
        SetLastError(12345);
        const bool enabled = EnablePrivilege(c.process, c.privilege);
        // The token's closing must not hide the failing step's code.
        const DWORD error = GetLastError();
        EXPECT_EQ(enabled, error == ERROR_SUCCESS);
        EXPECT_NE(std::find(c.allowedErrors.begin(), c.allowedErrors.end(), error), c.allowedErrors.end())
            << "last error " << error;
    }
    // The first calls may load what the system keeps for later; a token left open would add up.
    const DWORD handlesBefore = HandleCount();
    for (int i = 0; i < 5; ++i) {
        for (const Case& c : cases) {
            EnablePrivilege(c.process, c.privilege);
        }
    }
    EXPECT_EQ(HandleCount(), handlesBefore);
}

TEST(ProcessSystemWin, FailuresLeaveTheWin32LastError) {
    ProcessSystem& system = SystemProcesses();
    EXPECT_EQ(system.OpenProcess(kProcessQueryInformation, false, 0x7FFFFFF0), 0u);
    EXPECT_EQ(system.GetLastError(), kErrorInvalidParameter);
    EXPECT_FALSE(system.TerminateProcess(0, 0));
    EXPECT_EQ(system.GetLastError(), kErrorInvalidHandle);
    system.SetLastError(kErrorAccessDenied);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(ProcessSystemWin, WindowProcessIdNamesTheOwnerWhileTheWindowLasts) {
    ProcessSystem& system = SystemProcesses();
    TorvekCopy copy(L"WatchOwner.exe", L"");
    const HWND window = copy.WaitForWindow(L"TorvekWindow", true);
    ASSERT_TRUE(window);
    const auto handle = reinterpret_cast<WindowHandle>(window);
    EXPECT_EQ(system.WindowProcessId(handle), copy.Pid());
    EXPECT_EQ(system.WindowProcessId(0), 0u);

    TerminateProcess(copy.Process(), 0);
    ASSERT_TRUE(copy.WaitForExit());
    EXPECT_TRUE(WaitFor([&] { return system.WindowProcessId(handle) == 0; }));
}

// The handle that a watch cycle holds from before the probe to the termination stays with its
// process: it ends that process and no other copy of the program, and once its process has ended
// by itself it tells so and ends nothing more.
TEST(ProcessSystemWin, AHeldHandleStaysWithItsProcess) {
    ProcessSystem& system = SystemProcesses();
    constexpr std::uint32_t kHeldAccess = kProcessTerminate | kSynchronize;
    TorvekCopy stalled(L"WatchHeld.exe", L"--no-window");
    TorvekCopy sibling(L"WatchHeld.exe", L"--no-window");
    {
        UniqueSystemHandle held(system, system.OpenProcess(kHeldAccess, false, stalled.Pid()));
        ASSERT_TRUE(held);
        EXPECT_FALSE(system.ProcessHasEnded(held.get()));
        ASSERT_TRUE(system.TerminateProcess(held.get(), 0));
        ASSERT_TRUE(stalled.WaitForExit());
        EXPECT_EQ(stalled.ExitCode(), 0u);
        EXPECT_TRUE(system.ProcessHasEnded(held.get()));
        EXPECT_TRUE(sibling.Running());
    }

    UniqueSystemHandle held(system, system.OpenProcess(kHeldAccess, false, sibling.Pid()));
    UniqueSystemHandle unsynchronized(system, system.OpenProcess(kProcessTerminate, false, sibling.Pid()));
    ASSERT_TRUE(held && unsynchronized);
    TerminateProcess(sibling.Process(), 7);  // as if it ended by itself while held
    ASSERT_TRUE(sibling.WaitForExit());
    TorvekCopy later(L"WatchHeld.exe", L"--no-window");
    EXPECT_TRUE(system.ProcessHasEnded(held.get()));
    // Windows refuses to terminate an ended process, wine lets it pass; either way nothing changes.
    system.TerminateProcess(held.get(), 0);
    EXPECT_EQ(sibling.ExitCode(), 7u);
    EXPECT_TRUE(later.Running());
    // Without the right to wait on it, a handle cannot tell: the cycle must open with SYNCHRONIZE.
    EXPECT_FALSE(system.ProcessHasEnded(unsynchronized.get()));
    EXPECT_EQ(system.GetLastError(), kErrorAccessDenied);
}

// Whole watch cycles over real processes and windows.
class WatchCycleWin : public ::testing::Test {
  protected:
    WatchCycleWin() {
        services.timing.probeLimitMs = 2000;
        f.startLogged = true;
    }

    void RunCycle() { RunWatchCycle(f.window, services); }

    test::WatchFixture f;
    WatchServices services{SystemProcesses(),
                           SystemClock(),
                           f.format,
                           SystemMessages(),
                           f.version,
                           Timing{},
                           [this](std::wstring_view message, LogContext context) { f.log.Add(message, context); }};
};

TEST_F(WatchCycleWin, TheFifteenthUnansweredProbeTerminatesWithExitCodeZero) {
    TorvekCopy copy(L"WatchKill.exe", L"--hang-after=300");
    const HWND window = copy.WaitForWindow(L"TorvekWindow", true);
    ASSERT_TRUE(window);
    ASSERT_TRUE(WaitUntilHung(window));
    const std::wstring pid = std::to_wstring(copy.Pid());
    f.processName.SetText(L"WatchKill.exe");
    f.SetRow(1, {L"WatchKill.exe", pid, L"", L"Not responding", L"14"});

    const DWORD handlesBefore = HandleCount();
    RunCycle();
    EXPECT_EQ(HandleCount(), handlesBefore);

    ASSERT_EQ(WaitForSingleObject(copy.Process(), kWaitLimitMs), WAIT_OBJECT_0);
    DWORD exitCode = 1;
    ASSERT_TRUE(GetExitCodeProcess(copy.Process(), &exitCode));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(f.log.entries, (std::vector<std::wstring>{pid + L" has stopped responding, terminating process.",
                                                        L"Restart timer triggered (20 seconds) ...."}));
    EXPECT_EQ(f.Row(1), (std::vector<std::wstring>{L"WatchKill.exe", pid,
                                                   Hex8(static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(window))),
                                                   L"Not responding", L"0"}));
    EXPECT_TRUE(f.timerRestart.Enabled());
    EXPECT_FALSE(f.timerTick.Enabled());
}

TEST_F(WatchCycleWin, RepeatedCyclesLeaveNoHandleOpen) {
    TorvekCopy first(L"WatchHandles.exe", L"");
    TorvekCopy second(L"WatchHandles.exe", L"--hidden");
    ASSERT_TRUE(first.WaitForWindow(L"TorvekWindow", true));
    ASSERT_TRUE(second.WaitForWindow(L"TorvekWindow", false));
    f.processName.SetText(L"WatchHandles");
    RunCycle();
    ASSERT_EQ(f.grid.Cell(kColStatus, 1) + f.grid.Cell(kColStatus, 2), L"Running");

    const DWORD before = HandleCount();
    ASSERT_GT(before, 0u);
    for (int i = 0; i < 10; ++i) {
        RunCycle();
        EnablePrivilege(GetCurrentProcess(), L"SeDebugPrivilege");
    }
    EXPECT_EQ(HandleCount(), before);
    EXPECT_TRUE(f.caption.Caption().starts_with(L"WatchHandles   OK at "));
}

}  // namespace
}  // namespace brisal
