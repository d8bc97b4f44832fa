// A program that runs as several processes, as browsers and many modern programs do: its window
// belongs to the oldest process, and newer processes of the same name have none.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "util/timing.h"

namespace brisal::test {
namespace {

constexpr DWORD kWatchIntervalMs = Timing::DividedBy(BRISAL_E2E_TIME_DIVISOR).watchIntervalMs;

bool Answered(const std::wstring& caption) {
    return caption.starts_with(L"Torvek   OK at ");
}

// In the process list equal names stand newest first, so the three windowless processes would
// take every row of the table and the window would never be probed.
TEST_F(BrisalE2e, TheWindowOfAProgramRunningAsSeveralProcessesIsWatchedTerminatedAndRestarted) {
    const std::wstring script = WriteRestartScript();
    PlantSetting(L"RestartAction", script);
    ChildProcess windowed = StartTorvek();
    const HWND window = TorvekWindow(windowed.Pid());
    ASSERT_TRUE(window);
    std::vector<ChildProcess> windowless;
    for (int i = 0; i < 3; ++i) {
        windowless.push_back(StartTorvek(L"--no-window"));
        ASSERT_TRUE(windowless.back());
    }
    StartBrisal();
    ASSERT_TRUE(WaitFor([&] { return ProbesAnswered(window) >= 3; }));
    ASSERT_TRUE(WaitForCaption(Answered));

    ClickHang(window);
    const ULONGLONG hungAt = GetTickCount64();
    ASSERT_TRUE(windowed.WaitForExit());
    // Fifteen unanswered probes in a row: a full watch interval lies between each and the next.
    EXPECT_GE(GetTickCount64() - hungAt, 14 * kWatchIntervalMs);
    EXPECT_EQ(windowed.ExitCode(), 0u);
    ASSERT_TRUE(WaitForLogEntry(L"Monitoring continues ..."));
    EXPECT_EQ(LogEntries(), (std::vector<std::wstring>{
                                L"Monitor program V1.0.0.0 starting",
                                std::to_wstring(windowed.Pid()) + L" has stopped responding, terminating process.",
                                L"Restart timer triggered (20 seconds) ....", L"Running: " + script,
                                L"Restart succeeded", L"Monitoring continues ..."}));
    for (const ChildProcess& process : windowless) {
        EXPECT_TRUE(process.Running());
    }

    // The program the script started is watched in its turn, beside the same windowless processes.
    std::vector<DWORD> started;
    WaitFor([&] {
        started = TorvekPids();
        std::erase_if(started, [&](DWORD pid) {
            return std::any_of(windowless.begin(), windowless.end(),
                               [&](const ChildProcess& process) { return process.Pid() == pid; });
        });
        return !started.empty();
    });
    ASSERT_EQ(started.size(), 1u);
    EXPECT_NE(started[0], windowed.Pid());
    const HWND restartedWindow = TorvekWindow(started[0]);
    ASSERT_TRUE(restartedWindow);
    EXPECT_TRUE(WaitFor([&] { return ProbesAnswered(restartedWindow) >= 1; }));
    EXPECT_TRUE(WaitForCaption(Answered));
}

}  // namespace
}  // namespace brisal::test
