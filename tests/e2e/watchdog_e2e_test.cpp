// The whole watchdog loop for real: a program that stops answering is terminated and started again
// through the restart script; a restart that cannot run stops watching; a program that answers is
// left alone; a log file held by another program holds back nothing and loses no entry.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <functional>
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
        // Each case starts a log of its own: process ids come round again, so an earlier case's
        // termination notice may name this case's process.
        std::filesystem::remove(LogPath());
        PlantSetting(L"RestartAction", c.restartAction);
        ChildProcess torvek = StartTorvek(L"--hang-after=1");
        ASSERT_TRUE(TorvekWindow(torvek.Pid()));
        StartBrisal();
        ASSERT_TRUE(torvek.WaitForExit());
        EXPECT_EQ(torvek.ExitCode(), 0u);

        std::vector<std::wstring> expected{kStartEntry, StoppedEntry(torvek.Pid()), kRestartTimer};
        expected.insert(expected.end(), c.entries.begin(), c.entries.end());
        ASSERT_TRUE(WaitFor([&] { return LogEntries().size() >= expected.size(); }));
        // No watch cycle follows: nothing more is checked, logged or started.
        EXPECT_TRUE(LastCheckStaysFor(3000));
        EXPECT_EQ(LogEntries(), expected);
        EXPECT_TRUE(TorvekPids().empty());
        EXPECT_TRUE(Brisal().Running());
    }
}

// Two programs that answer every probe too late reach the limit in one cycle. The first is recorded
// and terminated, which arms the restart; the log-off query comes while the second's record is
// written, so the question is asked inside the cycle and the restart timer comes due under it, to
// wait for the cycle's end. After the Yes, with the session not ended yet, the restart must never
// run: the program it would start would run with nobody watching.
TEST_F(BrisalE2e, ARestartDueAfterAYesToALogOffQueryNeverRuns) {
    PlantSetting(L"RestartAction", WriteRestartScript());
    PlantSetting(L"HangDumps", L"1");
    std::vector<ChildProcess> torveks;
    for (int i = 0; i < 2; ++i) {
        torveks.push_back(StartTorvek(L"--answer-after=400"));
        ASSERT_TRUE(TorvekWindow(torveks.back().Pid()));
    }
    StartBrisal();
    ASSERT_TRUE(WaitForLogEntry(kRestartTimer));
    {
        LogOffQuery query(Window());
        const HWND box = WaitForBox(kConfirmCaption);
        ASSERT_TRUE(box);
        // Longer than the fast build's restart delay (0.2 s): it comes due under the question.
        Sleep(1000);
        const std::vector<std::wstring> asked = LogEntries();
        ASSERT_EQ(std::count(asked.begin(), asked.end(), kRestartTimer), 1) << testing::PrintToString(asked);
        ASSERT_EQ(std::count_if(asked.begin(), asked.end(),
                                [](const std::wstring& entry) { return entry.starts_with(L"Running: "); }),
                  0)
            << "the question came after the cycle: " << testing::PrintToString(asked);
        Answer(box, IDYES);
        EXPECT_EQ(query.Answer(), std::optional<DWORD_PTR>(TRUE));
    }
    EXPECT_TRUE(LastCheckStaysFor(3000)) << "a cycle ran after Yes";
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(Window(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, kWaitLimitMs, &ignored);
    ASSERT_TRUE(Brisal().WaitForExit());
    const std::vector<std::wstring> entries = LogEntries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), L"Monitor program V1.0.0.0 stopping") << testing::PrintToString(entries);
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const std::wstring& entry) { return entry.starts_with(L"Running: "); }),
              0)
        << testing::PrintToString(entries);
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

// A log file that another program holds holds back nothing: the program that stops answering is
// terminated and started again, the restart's failed entries show one error box, watching goes
// on, and the next entry written after the file is free brings every entry of the view.
TEST_F(BrisalE2e, WhileTheLogFileIsHeldAHungProgramIsStillTerminatedAndRestarted) {
    Watched watched = StartBrisalWatchingTorvek();
    ChildProcess& torvek = watched.torvek;
    const HWND torvekWindow = watched.window;
    const std::wstring& script = watched.script;
    ASSERT_TRUE(torvekWindow);
    ASSERT_TRUE(WaitForCaption(Answered));
    ASSERT_TRUE(WaitForLogEntry(kStartEntry));
    const std::wstring stopped = StoppedEntry(torvek.Pid());
    // Every wait below also counts the error boxes open at once.
    std::size_t mostBoxes = 0;
    const auto waitFor = [&](const std::function<bool()>& condition, DWORD limitMs = kWaitLimitMs) {
        return WaitFor(
            [&] {
                mostBoxes = std::max(mostBoxes, Boxes().size());
                return condition();
            },
            limitMs);
    };
    {
        FileHolder holder(LogPath());
        ASSERT_TRUE(holder.Held());
        ClickHang(torvekWindow);
        ASSERT_TRUE(waitFor([&] { return !torvek.Running(); }));
        EXPECT_EQ(torvek.ExitCode(), 0u);
        ASSERT_TRUE(waitFor([&] {
            const std::vector<DWORD> running = TorvekPids();
            return running.size() == 1 && running[0] != torvek.Pid();
        }));
        // The restarted program is watched while the error box is open.
        ASSERT_TRUE(waitFor([&] { return Answered(Caption()); }));
        ASSERT_TRUE(waitFor([&] { return !Boxes().empty(); }));
        waitFor([] { return false; }, 2000);
        const std::vector<HWND> boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        const std::wstring text = BoxText(boxes[0]);
        EXPECT_TRUE(text.starts_with(L"Cannot create file \"" + LogPath() + L"\". ")) << testing::PrintToString(text);
        EXPECT_EQ(EntriesOf(TextOfControl(LogView())),
                  (std::vector<std::wstring>{kStartEntry, stopped, kRestartTimer, L"Running: " + script,
                                             L"Restart succeeded", L"Monitoring continues ..."}));
        Answer(boxes[0], IDOK);
    }
    EXPECT_EQ(mostBoxes, 1u);

    PostMessageW(Window(), WM_CLOSE, 0, 0);
    const HWND question = WaitForBox(kConfirmCaption);
    ASSERT_TRUE(question);
    Answer(question, IDYES);
    ASSERT_TRUE(Brisal().WaitForExit());
    EXPECT_EQ(LogEntries(), (std::vector<std::wstring>{kStartEntry, stopped, kRestartTimer, L"Running: " + script,
                                                       L"Restart succeeded", L"Monitoring continues ...",
                                                       L"Monitor program V1.0.0.0 stopping"}));
}

}  // namespace
}  // namespace brisal::test
