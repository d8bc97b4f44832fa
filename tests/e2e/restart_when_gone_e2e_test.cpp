// A program that ends on its own, closed or killed, is started again through the restart script
// when RestartWhenGone is "1"; without the setting it stays ended.

#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace brisal::test {
namespace {

const std::wstring kStartEntry = L"Monitor program V1.0.0.0 starting";
const std::wstring kGone = L"Torvek.exe is not running, starting it.";

class RestartWhenGoneE2e : public BrisalE2e {
  protected:
    // Waits until `count` more watch cycles have run. The last-check label tells the time to the
    // second and only a cycle sets it, so each change of its text is a later cycle.
    bool LaterCycles(int count) const {
        const HWND label = LastCheckLabel();
        std::wstring seen = TextOfControl(label);
        for (int i = 0; i < count; ++i) {
            if (!WaitFor([&] { return TextOfControl(label) != seen; })) {
                return false;
            }
            seen = TextOfControl(label);
        }
        return true;
    }

    // The entries of the log view. The test waits on these rather than on the file: under wine,
    // reading the file while Brisal replaces it makes that write fail.
    std::vector<std::wstring> ViewEntries() const { return EntriesOf(TextOfControl(LogView())); }
    bool WaitForViewEntry(const std::wstring& entry) const {
        return WaitFor([&] {
            const std::vector<std::wstring> entries = ViewEntries();
            return std::find(entries.begin(), entries.end(), entry) != entries.end();
        });
    }

    // What Brisal shows and which programs of that name run, for a failure's report.
    std::string Shown() const {
        std::wstring text = L"log view:\n" + TextOfControl(LogView()) + L"\nboxes:";
        for (const HWND box : Boxes()) {
            text += L" [" + BoxText(box) + L"]";
        }
        text += L"\nrunning:";
        const UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof(entry);
        for (BOOL more = snapshot && Process32FirstW(snapshot.get(), &entry); more;
             more = Process32NextW(snapshot.get(), &entry)) {
            if (std::wstring(entry.szExeFile).find(L"Torvek") != std::wstring::npos) {
                text += L" " + std::wstring(entry.szExeFile) + L":" + std::to_wstring(entry.th32ProcessID);
            }
        }
        return testing::PrintToString(text);
    }
};

TEST_F(RestartWhenGoneE2e, AProgramThatEndsIsStartedAgainByTheScript) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "closed");
        EndEverything();
        std::filesystem::remove(LogPath());
        PlantSetting(L"RestartWhenGone", L"1");
        Watched watched = StartBrisalWatchingTorvek();
        ASSERT_TRUE(watched.window);
        ASSERT_TRUE(WaitFor([&] { return ProbesAnswered(watched.window) >= 1; }));
        if (killed) {
            watched.torvek.Terminate();
        } else {
            PostMessageW(watched.window, WM_CLOSE, 0, 0);
        }
        ASSERT_TRUE(watched.torvek.WaitForExit());

        ASSERT_TRUE(WaitForViewEntry(L"Monitoring continues ...")) << Shown();
        const std::vector<std::wstring> restart{kGone, L"Running: " + watched.script, L"Restart succeeded",
                                                L"Monitoring continues ..."};
        std::vector<std::wstring> entries = ViewEntries();
        ASSERT_GE(entries.size(), 5u);
        EXPECT_EQ(entries[0], kStartEntry);
        EXPECT_EQ(std::vector<std::wstring>(entries.begin() + 1, entries.begin() + 5), restart);

        // The program the script started is watched: its window answers Brisal's probes.
        DWORD started = 0;
        ASSERT_TRUE(WaitFor([&] {
            const std::vector<DWORD> running = TorvekPids();
            started = running.empty() ? 0 : running.front();
            return started != 0;
        }));
        EXPECT_NE(started, watched.torvek.Pid());
        const HWND window = TorvekWindow(started);
        ASSERT_TRUE(window);
        EXPECT_TRUE(WaitFor([&] { return ProbesAnswered(window) >= 1; }));

        // A slow start may take a second restart, never anything else.
        entries = ViewEntries();
        for (std::size_t i = 1; i < entries.size(); ++i) {
            EXPECT_NE(std::find(restart.begin(), restart.end(), entries[i]), restart.end())
                << testing::PrintToString(entries[i]);
        }
    }
}

TEST_F(RestartWhenGoneE2e, WithoutTheSettingAProgramThatEndsStaysEnded) {
    Watched watched = StartBrisalWatchingTorvek();
    ASSERT_TRUE(watched.window);
    ASSERT_TRUE(WaitFor([&] { return ProbesAnswered(watched.window) >= 1; }));
    PostMessageW(watched.window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(watched.torvek.WaitForExit());

    // Two cycles without the program would have started it; four have run.
    ASSERT_TRUE(LaterCycles(4));
    EXPECT_EQ(ViewEntries(), std::vector<std::wstring>{kStartEntry});
    EXPECT_EQ(LogEntries(), std::vector<std::wstring>{kStartEntry});
    EXPECT_TRUE(TorvekPids().empty());
    EXPECT_TRUE(Brisal().Running());
}

}  // namespace
}  // namespace brisal::test
