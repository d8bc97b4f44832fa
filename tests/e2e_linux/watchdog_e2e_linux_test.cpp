// The whole watchdog loop for real on an X screen: a program whose window stops answering is
// terminated and started again through the restart script, also one that hangs holding the server's
// grab; one without a window is never terminated; a restart file that is missing stops watching.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_linux_fixture.h"

namespace brisal::test {
namespace {

const std::string kRestartTimer = "Restart timer triggered (20 seconds) ....";
constexpr int kStalls = 15;
// How long brisal's search waits for an X server that does not answer, once, before the server
// counts as held; and what a loaded machine may add to fifteen cycles.
constexpr int kSearchLimitMs = 2000;
constexpr int kSlackMs = 8000;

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

// While the program holds the grab, the server serves nobody else, brisal's own window included:
// nothing of the test asks it anything until the program has gone. Brisal counts fifteen cycles of
// unanswered probes and terminates it, and the server answers everyone again.
TEST_F(BrisalE2e, AProgramThatHangsHoldingTheServerGrabIsTerminatedAtItsFifteenthProbe) {
    const std::string grabberPath = DemoFolder() + "/torvek-grab";
    const std::string grabberOutput = Folder() + "/grabber.out";
    std::filesystem::copy_file(BRISAL_E2E_XCB_WINDOW, grabberPath);
    Child grabber({grabberPath, "--grab-on-signal"}, Environment(), grabberOutput);
    ASSERT_TRUE(WaitFor([&] { return !ReadText(grabberOutput).empty(); })) << "its window did not show";
    StartBrisal();
    ASSERT_TRUE(WaitForCaption(Answered));
    // Its window has painted all it was shown: a paint under way when the grab begins blocks in
    // the toolkit, which writes to the server until the server reads.
    ASSERT_TRUE(WindowAnswersThrough(3 * kWatchIntervalMs));

    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(grabber.Pid(), SIGUSR1), 0);
    ASSERT_TRUE(WaitFor([&] { return ReadText(grabberOutput).find("grabbed") != std::string::npos; }));
    ASSERT_TRUE(WaitForLogEntry(StoppedEntry(grabber.Pid()))) << "brisal stopped watching while the server was held";
    const auto took = std::chrono::steady_clock::now() - signalled;
    ASSERT_TRUE(grabber.WaitForExit());
    EXPECT_EQ(grabber.ExitStatus(), 128 + SIGKILL);
    EXPECT_GE(took, std::chrono::milliseconds((kStalls - 1) * kWatchIntervalMs)) << "fewer cycles than stalls";
    // A cycle waits the probe's limit for the held server (one interval, in this build), not the
    // search's limit again: that would take kStalls searches' limits.
    EXPECT_LT(took, std::chrono::milliseconds(kStalls * 2 * kWatchIntervalMs + kSearchLimitMs + kSlackMs))
        << "the cycles waited for the held server longer than their probes";

    EXPECT_TRUE(WindowAnswers()) << "the server or brisal's window still does not answer";
    ASSERT_TRUE(WaitForLogEntry("Monitoring continues ..."));
    const std::vector<std::string> entries = LogEntries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), StoppedEntry(grabber.Pid())), 1);
    ASSERT_TRUE(WaitForCaption(Answered)) << "the restarted demo is watched";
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
