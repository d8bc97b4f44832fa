// The whole watchdog loop for real: a program that stops answering is terminated and started again
// through the restart script; a restart that cannot run stops watching; a program that answers is
// left alone; a log file held by another program loses no entry.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace brisal::test {
namespace {

const std::wstring kStartEntry = L"Monitor program V1.0.0.0 starting";
const std::wstring kRestartTimer = L"Restart timer triggered (20 seconds) ....";

std::wstring StoppedEntry(DWORD pid) {
    return std::to_wstring(pid) + L" has stopped responding, terminating process.";
}

bool Answered(const std::wstring& caption) {
    return caption.starts_with(L"Torvek   OK at ");
}

TEST_F(BrisalE2e, AProgramThatStopsAnsweringIsTerminatedAndStartedAgainByTheScript) {
    Watched watched = StartBrisalWatchingTorvek();
    ChildProcess& torvek = watched.torvek;
    const HWND torvekWindow = watched.window;
    const std::wstring& script = watched.script;
    ASSERT_TRUE(torvekWindow);
    ASSERT_TRUE(WaitForCaption(Answered));

    ClickHang(torvekWindow);
    ASSERT_TRUE(WaitForCaption([](const std::wstring& caption) { return caption.starts_with(L"Torvek   down at "); }));
    ASSERT_TRUE(torvek.WaitForExit());
    EXPECT_EQ(torvek.ExitCode(), 0u);
    ASSERT_TRUE(WaitForLogEntry(L"Monitoring continues ..."));
    EXPECT_EQ(LogEntries(),
              (std::vector<std::wstring>{kStartEntry, StoppedEntry(torvek.Pid()), kRestartTimer, L"Running: " + script,
                                         L"Restart succeeded", L"Monitoring continues ..."}));

    // The caption told of the terminated program until the one the script started answered.
    ASSERT_TRUE(WaitForCaption(Answered));
    const std::vector<DWORD> running = TorvekPids();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_NE(running[0], torvek.Pid());
}

TEST_F(BrisalE2e, ARestartThatCannotRunStopsWatching) {
    const std::wstring folder = Folder() + L"scripts";
    std::filesystem::create_directories(folder);
    const std::wstring refused = Folder() + L"restart.brisalnoassoc";
    ASSERT_TRUE(WriteBytes(refused, "a file type with no program to open it\r\n"));
    struct Case {
        const char* what;
        std::wstring restartAction;
        std::vector<std::wstring> entries;  // after the restart timer's
    };
    const Case cases[] = {
        {"missing file", Folder() + L"missing.cmd", {L"File: " + Folder() + L"missing.cmd not found."}},
        {"folder", folder, {L"File: " + folder + L" not found."}},
        {"empty text", L"", {L"File:  not found."}},
        {"refused by the shell", refused, {L"Running: " + refused, L"Restart failed", L"Monitoring stopped"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EndEverything();
        PlantSetting(L"RestartAction", c.restartAction);
        ChildProcess torvek = StartTorvek(L"--hang-after=1");
        ASSERT_TRUE(TorvekWindow(torvek.Pid()));
        StartBrisal();
        ASSERT_TRUE(torvek.WaitForExit());
        EXPECT_EQ(torvek.ExitCode(), 0u);

        std::vector<std::wstring> expected{StoppedEntry(torvek.Pid()), kRestartTimer};
        expected.insert(expected.end(), c.entries.begin(), c.entries.end());
        ASSERT_TRUE(WaitFor([&] { return LogEntriesFrom(expected[0]).size() >= expected.size(); }));
        // No watch cycle follows: nothing more is checked, logged or started.
        EXPECT_TRUE(LastCheckStaysFor(3000));
        EXPECT_EQ(LogEntriesFrom(expected[0]), expected);
        EXPECT_TRUE(TorvekPids().empty());
        EXPECT_TRUE(Brisal().Running());
    }
}

TEST_F(BrisalE2e, AProgramThatAnswersIsNeverTerminated) {
    Watched watched = StartBrisalWatchingTorvek();
    ChildProcess& torvek = watched.torvek;
    const HWND torvekWindow = watched.window;
    ASSERT_TRUE(torvekWindow);
    // Four times as many probes as it takes to terminate a program that does not answer.
    ASSERT_TRUE(WaitFor([&] { return ProbesAnswered(torvekWindow) >= 60; }));
    EXPECT_TRUE(torvek.Running());
    EXPECT_TRUE(WaitForCaption(Answered));
    EXPECT_EQ(LogEntries(), std::vector<std::wstring>{kStartEntry});
    EXPECT_EQ(TorvekPids(), std::vector<DWORD>{torvek.Pid()});
}

// While the log file is held, the termination notice reaches the log view but not the file, so
// the program is not terminated; once the file is free, the next notice writes every entry of the
// view, and the restart follows.
TEST_F(BrisalE2e, EntriesMadeWhileTheLogFileIsHeldReachItOnceItIsReleased) {
    Watched watched = StartBrisalWatchingTorvek();
    ChildProcess& torvek = watched.torvek;
    const HWND torvekWindow = watched.window;
    const std::wstring& script = watched.script;
    ASSERT_TRUE(torvekWindow);
    ASSERT_TRUE(WaitForCaption(Answered));
    ASSERT_TRUE(WaitForLogEntry(kStartEntry));
    const std::wstring stopped = StoppedEntry(torvek.Pid());
    {
        FileHolder holder(LogPath());
        ASSERT_TRUE(holder.Held());
        ClickHang(torvekWindow);
        const auto noticesShown = [&] {
            const std::wstring view = TextOfControl(LogView());
            std::size_t count = 0;
            for (std::size_t at = view.find(stopped); at != std::wstring::npos; at = view.find(stopped, at + 1)) {
                ++count;
            }
            return count;
        };
        ASSERT_TRUE(WaitFor([&] { return noticesShown() >= 2; }));
        EXPECT_TRUE(torvek.Running());
    }
    ASSERT_TRUE(torvek.WaitForExit());
    EXPECT_EQ(torvek.ExitCode(), 0u);
    ASSERT_TRUE(WaitForLogEntry(L"Monitoring continues ..."));

    // Every notice of the view, the one that terminated last.
    const std::vector<std::wstring> entries = LogEntries();
    const auto notices = std::count(entries.begin(), entries.end(), stopped);
    EXPECT_GE(notices, 3);
    std::vector<std::wstring> expected{kStartEntry};
    expected.insert(expected.end(), static_cast<std::size_t>(notices), stopped);
    expected.insert(expected.end(),
                    {kRestartTimer, L"Running: " + script, L"Restart succeeded", L"Monitoring continues ..."});
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(TextOfControl(LogView()), LogText());
    EXPECT_TRUE(WaitForCaption(Answered));
}

}  // namespace
}  // namespace brisal::test
