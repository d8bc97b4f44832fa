// The whole watchdog loop for real on an X screen: a program whose window stops answering is
// terminated and started again through the restart script; one without a window is never
// terminated; a restart file that is missing stops watching.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_linux_fixture.h"

namespace brisal::test {
namespace {

const std::string kRestartTimer = "Restart timer triggered (20 seconds) ....";

TEST_F(BrisalE2e, AProgramThatStopsAnsweringIsTerminatedAndStartedAgainByTheScript) {
    Child torvek = StartTorvek();
    const std::uint32_t torvekWindow = TorvekWindow(torvek.Pid());
    ASSERT_NE(torvekWindow, 0u);
    StartBrisal();
    ASSERT_TRUE(WaitForCaption(Answered));

    ClickHang(torvekWindow);
    ASSERT_TRUE(WaitForCaption(Down));
    ASSERT_TRUE(torvek.WaitForExit());
    EXPECT_EQ(torvek.ExitStatus(), 128 + SIGKILL);
    ASSERT_TRUE(WaitForLogEntry("Monitoring continues ..."));
    EXPECT_EQ(LogEntries(),
              (std::vector<std::string>{StartEntry(), StoppedEntry(torvek.Pid()), kRestartTimer, "Running: " + Script(),
                                        "Restart succeeded", "Monitoring continues ..."}));

    // The caption told of the terminated program until the one the script started answered.
    ASSERT_TRUE(WaitForCaption(Answered));
    const std::vector<pid_t> running = TorvekPids();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_NE(running[0], torvek.Pid());
}

// The one with a window hangs and is restarted, fifteen cycles and more: the windowless one is
// listed all along but never probed, never terminated.
TEST_F(BrisalE2e, AProgramWithoutAWindowIsNeverTerminated) {
    Child windowless = StartTorvek({"--no-window"});
    Child torvek = StartTorvek();
    const std::uint32_t torvekWindow = TorvekWindow(torvek.Pid());
    ASSERT_NE(torvekWindow, 0u);
    StartBrisal();
    ASSERT_TRUE(WaitForCaption(Answered));
    ClickHang(torvekWindow);
    ASSERT_TRUE(WaitForLogEntry("Monitoring continues ..."));
    ASSERT_TRUE(WaitForCaption(Answered));

    EXPECT_TRUE(windowless.Running());
    const std::vector<std::string> entries = LogEntries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), StoppedEntry(torvek.Pid())), 1);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), StoppedEntry(windowless.Pid())), 0);
}

// A restart file whose folder has "," and ";" in its name, written by hand into the settings: it is
// what runs, and the settings file is the same after brisal ends.
TEST_F(BrisalE2e, AHandWrittenRestartActionRunsAsWritten) {
    const std::string folder = Folder() + "/a,b;c #d";
    std::filesystem::create_directory_symlink(DemoFolder(), folder);
    const std::string script = folder + "/restart-torvek.sh";
    PlantSettings("torvek", script);
    const std::string settings = ReadText(SettingsPath());
    Child torvek = StartTorvek();
    const std::uint32_t torvekWindow = TorvekWindow(torvek.Pid());
    ASSERT_NE(torvekWindow, 0u);
    StartBrisal();
    ASSERT_TRUE(WaitForCaption(Answered));
    ClickHang(torvekWindow);
    ASSERT_TRUE(WaitForLogEntry("Monitoring continues ..."));
    const std::vector<std::string> entries = LogEntries();
    EXPECT_NE(std::find(entries.begin(), entries.end(), "Running: " + script), entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "Restart succeeded"), entries.end());

    ASSERT_EQ(kill(Brisal().Pid(), SIGTERM), 0);
    ASSERT_TRUE(Brisal().WaitForExit());
    EXPECT_EQ(ReadText(SettingsPath()), settings);
}

// A process name that is not UTF-8, as a file name may be: the program of that name is watched,
// and the settings file holds the same bytes after brisal ends.
TEST_F(BrisalE2e, AProcessNameThatIsNotUtf8IsWatchedAndKeptAsWritten) {
    const std::string name = "\xFF\xFE\xC3\x28";
    std::filesystem::copy_file(DemoFolder() + "/torvek", DemoFolder() + "/" + name);
    PlantSettings(name, Script());
    const std::string settings = ReadText(SettingsPath());
    Child program({DemoFolder() + "/" + name}, Environment(), Folder() + "/torvek.out");
    ASSERT_NE(TorvekWindow(program.Pid()), 0u);
    StartBrisal();
    ASSERT_TRUE(
        WaitForCaption([](const std::string& caption) { return caption.find("   OK at ") != std::string::npos; }));

    ASSERT_EQ(kill(Brisal().Pid(), SIGTERM), 0);
    ASSERT_TRUE(Brisal().WaitForExit());
    EXPECT_EQ(ReadText(SettingsPath()), settings);
}

TEST_F(BrisalE2e, AMissingRestartFileStopsWatching) {
    const std::string missing = DemoFolder() + "/missing.sh";
    PlantSettings("torvek", missing);
    Child torvek = StartTorvek();
    const std::uint32_t torvekWindow = TorvekWindow(torvek.Pid());
    ASSERT_NE(torvekWindow, 0u);
    StartBrisal();
    ASSERT_TRUE(WaitForCaption(Answered));
    ClickHang(torvekWindow);
    ASSERT_TRUE(torvek.WaitForExit());
    ASSERT_TRUE(WaitForLogEntry("File: " + missing + " not found."));
    EXPECT_EQ(LogEntries(), (std::vector<std::string>{StartEntry(), StoppedEntry(torvek.Pid()), kRestartTimer,
                                                      "File: " + missing + " not found."}));

    // Watching has stopped: a window shown now under the watched name is never probed. It tells of
    // every ping that reaches it, and ends at a close request, which reaches it after anything
    // brisal sent it before answering its own pings. Those answers come from a brisal whose event
    // loop ran through three watch intervals, and so through every cycle a running timer would
    // have started.
    const std::string silentPath = DemoFolder() + "/torvek-silent";
    const std::string silentOutput = Folder() + "/silent.out";
    std::filesystem::copy_file(BRISAL_E2E_XCB_WINDOW, silentPath);
    Child silent({silentPath, "--silent"}, Environment(), silentOutput);
    std::uint32_t silentWindow = 0;
    ASSERT_TRUE(WaitFor([&] { return static_cast<bool>(std::istringstream(ReadText(silentOutput)) >> silentWindow); }));
    ASSERT_TRUE(WindowAnswersThrough(3 * kWatchIntervalMs)) << "brisal's window stopped answering";
    Screen().RequestClose(silentWindow);
    ASSERT_TRUE(silent.WaitForExit());
    EXPECT_EQ(silent.ExitStatus(), 0);
    EXPECT_EQ(ReadText(silentOutput).find("ping "), std::string::npos) << "brisal probed it";
    EXPECT_TRUE(Down(Caption()));
    EXPECT_EQ(LogEntries().size(), 4u);
}

}  // namespace
}  // namespace brisal::test
