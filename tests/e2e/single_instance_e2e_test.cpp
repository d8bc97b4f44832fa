// One watchdog per executable file: a second start of the same Brisal.exe hands over to the one
// that runs and ends, touching neither log nor settings; copies under other paths run side by side.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <string>

#include "e2e_fixture.h"
#include "util/strings.h"

namespace brisal::test {
namespace {

const std::wstring kStartEntry = L"Monitor program V1.0.0.0 starting";

bool HasStartEntry(const std::wstring& logPath) {
    return ReadBytes(logPath).find(ToUtf8(kStartEntry)) != std::string::npos;
}

TEST_F(BrisalE2e, ASecondStartOfTheSameFileBringsTheRunningOneForwardAndEnds) {
    StartBrisal();
    ASSERT_TRUE(WaitForLogEntry(kStartEntry));
    const std::string log = ReadBytes(LogPath());
    ChildProcess torvek = StartTorvek();
    const HWND torvekWindow = TorvekWindow(torvek.Pid());
    ASSERT_TRUE(torvekWindow);

    std::wstring upperCasePath = Folder() + L"Brisal.exe";
    std::transform(upperCasePath.begin(), upperCasePath.end(), upperCasePath.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c))); });
    for (const std::wstring& path : {Folder() + L"Brisal.exe", upperCasePath}) {
        SCOPED_TRACE(testing::PrintToString(path));
        // Asked again until it holds: the window system may still be handing the focus over from
        // the previous round.
        ASSERT_TRUE(WaitFor([&] {
            SetForegroundWindow(torvekWindow);
            return GetForegroundWindow() == torvekWindow;
        }));

        ChildProcess second = StartProgram(path);
        ASSERT_TRUE(second.WaitForExit());
        EXPECT_EQ(second.ExitCode(), 0u);
        EXPECT_TRUE(WaitFor([&] { return GetForegroundWindow() == Window(); }));
        EXPECT_TRUE(Brisal().Running());
        // The running copy has stored nothing yet, and its log has only its own start entry.
        EXPECT_EQ(ReadBytes(LogPath()), log);
        EXPECT_FALSE(StoredSetting(L"ProcessName"));
        EXPECT_FALSE(StoredSetting(L"RestartAction"));
    }
}

TEST_F(BrisalE2e, CopiesUnderOtherPathsRunSideBySide) {
    const std::wstring renamed = Folder() + L"Brisal2.exe";
    const std::wstring elsewhere = Folder() + L"other\\Brisal.exe";
    std::filesystem::create_directories(Folder() + L"other");
    ASSERT_TRUE(CopyFileW((Folder() + L"Brisal.exe").c_str(), renamed.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((Folder() + L"Brisal.exe").c_str(), elsewhere.c_str(), FALSE));
    StartBrisal();
    ASSERT_TRUE(WaitForLogEntry(kStartEntry));

    ChildProcess renamedCopy = StartProgram(renamed);
    ChildProcess elsewhereCopy = StartProgram(elsewhere);
    for (const ChildProcess* copy : {&renamedCopy, &elsewhereCopy}) {
        const HWND window = WaitForMainWindow(*copy);
        ASSERT_TRUE(window) << "a copy ended before it showed its window";
        EXPECT_NE(window, Window());
    }
    // Each watches, in a log of its own.
    EXPECT_TRUE(WaitFor([&] { return HasStartEntry(Folder() + L"Brisal2.log"); }));
    EXPECT_TRUE(WaitFor([&] { return HasStartEntry(Folder() + L"other\\Brisal.log"); }));
    EXPECT_EQ(LogEntries(), std::vector<std::wstring>{kStartEntry});
    EXPECT_TRUE(Brisal().Running());
    EXPECT_TRUE(renamedCopy.Running());
    EXPECT_TRUE(elsewhereCopy.Running());
}

}  // namespace
}  // namespace brisal::test
