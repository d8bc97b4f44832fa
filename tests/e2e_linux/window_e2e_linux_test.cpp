// The program around the window for real: the close question, the end signals, one brisal per
// executable and user, the system journal.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_linux_fixture.h"

namespace brisal::test {
namespace {

TEST_F(BrisalE2e, ClosingAsksAndOnlyYesEndsAndStoresTheSettings) {
    std::filesystem::remove(SettingsPath());
    StartBrisal();
    ASSERT_TRUE(WaitForLogEntry(StartEntry()));

    Screen().RequestClose(Window());
    std::uint32_t box = WaitForBox(kConfirmCaption);
    ASSERT_NE(box, 0u);
    // Enter takes the default button, No.
    Screen().PressKeys(box, "Return");
    ASSERT_TRUE(WaitFor([&] { return FindBox(kConfirmCaption) == 0 || !Brisal().Running(); }));
    EXPECT_TRUE(Brisal().Running());
    EXPECT_EQ(LogEntries(), std::vector<std::string>{StartEntry()});
    EXPECT_FALSE(std::filesystem::exists(SettingsPath()));

    Screen().RequestClose(Window());
    box = WaitForBox(kConfirmCaption);
    ASSERT_NE(box, 0u);
    Screen().PressKeys(box, "y");
    ASSERT_TRUE(Brisal().WaitForExit());
    EXPECT_EQ(Brisal().ExitStatus(), 0);
    EXPECT_EQ(LogEntries(), (std::vector<std::string>{StartEntry(), StopEntry()}));
    EXPECT_EQ(StoredSetting("ProcessName"), "torvek");
    EXPECT_EQ(StoredSetting("RestartAction"), "/opt/quillon/torvek/restart-torvek.sh");
}

TEST_F(BrisalE2e, TheEndSignalsEndAsAfterYesWithoutAQuestion) {
    for (const int number : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(number));
        std::filesystem::remove(LogPath());
        std::filesystem::remove(SettingsPath());
        StartBrisal();
        ASSERT_TRUE(WaitForLogEntry(StartEntry()));
        ASSERT_EQ(kill(Brisal().Pid(), number), 0);
        ASSERT_TRUE(Brisal().WaitForExit());
        EXPECT_EQ(Brisal().ExitStatus(), 0);
        EXPECT_EQ(LogEntries(), (std::vector<std::string>{StartEntry(), StopEntry()}));
        EXPECT_EQ(StoredSetting("ProcessName"), "torvek");
    }
}

// Covered by the demo's window, the running brisal comes to the front when it is started again;
// the second one ends at once and touches neither the log nor the settings.
TEST_F(BrisalE2e, ASecondStartBringsTheFirstForwardAndEndsAtOnce) {
    StartBrisal();
    ASSERT_TRUE(WaitForLogEntry(StartEntry()));
    Child torvek = StartTorvek();
    const std::uint32_t torvekWindow = TorvekWindow(torvek.Pid());
    ASSERT_NE(torvekWindow, 0u);
    ASSERT_TRUE(WaitFor([&] { return Screen().Stacking().back() == torvekWindow; }));
    const std::string log = LogText();
    struct stat settingsBefore {};
    const bool hadSettings = stat(SettingsPath().c_str(), &settingsBefore) == 0;

    Child second = StartBrisalProcess();
    ASSERT_TRUE(second.WaitForExit(20'000));
    EXPECT_EQ(second.ExitStatus(), 0);
    EXPECT_TRUE(WaitFor([&] { return Screen().Stacking().back() == Window(); }, 10'000));
    EXPECT_TRUE(Brisal().Running());
    EXPECT_EQ(LogText(), log);
    struct stat settingsAfter {};
    ASSERT_EQ(stat(SettingsPath().c_str(), &settingsAfter) == 0, hadSettings);
    EXPECT_EQ(settingsAfter.st_mtim.tv_nsec, settingsBefore.st_mtim.tv_nsec);
    EXPECT_EQ(settingsAfter.st_ino, settingsBefore.st_ino);
}

// Only where the machine runs a journal.
TEST_F(BrisalE2e, TheJournalGetsTheEntries) {
    if (access("/run/systemd/journal/socket", W_OK) != 0) {
        GTEST_SKIP() << "no systemd journal runs on this machine";
    }
    StartBrisal();
    ASSERT_TRUE(WaitForLogEntry(StartEntry()));
    ASSERT_EQ(kill(Brisal().Pid(), SIGTERM), 0);
    ASSERT_TRUE(Brisal().WaitForExit());
    const std::string journal = Folder() + "/journal.txt";
    const std::string query =
        "journalctl --quiet --output=cat --identifier=brisal _PID=" + std::to_string(Brisal().Pid()) + " > '" +
        journal + "'";
    EXPECT_TRUE(WaitFor([&] {
        return std::system(query.c_str()) == 0 && ReadText(journal) == StartEntry() + "\n" + StopEntry() + "\n";
    })) << ReadText(journal);
}

}  // namespace
}  // namespace brisal::test
