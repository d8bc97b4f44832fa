// A session bus that accepts connections and never answers, as a frozen bus daemon does: brisal
// still shows its window and watches, and the program its restart action starts gets that bus, as
// brisal found it, all the same.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_linux_fixture.h"
#include "support/silent_bus_posix.h"

namespace brisal::test {
namespace {

namespace fs = std::filesystem;

const std::string kRestartTimer = "Restart timer triggered (20 seconds) ....";
constexpr int kStalls = 15;
// How long brisal's start waits for the session bus to answer, and what a loaded machine may add
// to a start beyond it.
constexpr auto kBusLimit = std::chrono::seconds(3);
constexpr auto kSlack = std::chrono::seconds(5);

class SilentBusE2e : public BrisalE2e {
  protected:
    void SetUp() override {
        ASSERT_FALSE(bus_.Address().empty()) << "no silent bus";
        BrisalE2e::SetUp();
    }
    std::map<std::string, std::string> Environment() const override {
        std::map<std::string, std::string> environment = BrisalE2e::Environment();
        environment["DBUS_SESSION_BUS_ADDRESS"] = bus_.Address();
        return environment;
    }

    void ExpectWatchedAndRestartedBy(const std::string& restartAction);

    SilentBusSocket bus_;
};

// The watched program is a bare X11 window under the demo's name that never answers a ping; the
// restart action starts the same program again, which answers. It gets the bus brisal was given,
// not the one brisal kept itself off.
void SilentBusE2e::ExpectWatchedAndRestartedBy(const std::string& restartAction) {
    fs::remove(DemoFolder() + "/torvek");
    fs::copy_file(BRISAL_E2E_XCB_WINDOW, DemoFolder() + "/torvek");
    const std::string frozenOutput = Folder() + "/frozen.out";
    Child frozen({DemoFolder() + "/torvek", "--silent"}, Environment(), frozenOutput);
    ASSERT_TRUE(WaitFor([&] { return !ReadText(frozenOutput).empty(); })) << "its window did not show";

    // brisal asks the bus for a Hello, gives it 3 s and sets it aside: its window shows then, not
    // after a library's own wait for the bus (25 s and more).
    ASSERT_FALSE(bus_.Contacted()) << "a client other than brisal connected to the silent bus";
    const auto started = std::chrono::steady_clock::now();
    StartBrisal();
    ASSERT_NE(Window(), 0u) << "brisal's window did not show";
    const auto shownAfter = std::chrono::steady_clock::now() - started;
    EXPECT_LT(shownAfter, kBusLimit + kSlack) << "the window waited for the silent bus beyond its limit";
    EXPECT_TRUE(bus_.Contacted()) << "brisal never connected to the silent bus";
    ASSERT_TRUE(WaitForLogEntry(StartEntry()));
    ASSERT_TRUE(WaitForLogEntry(StoppedEntry(frozen.Pid())));
    ASSERT_TRUE(frozen.WaitForExit());
    EXPECT_EQ(frozen.ExitStatus(), 128 + SIGKILL);
    std::istringstream lines(ReadText(frozenOutput));
    int pings = 0;
    for (std::string line; std::getline(lines, line);) {
        pings += line.starts_with("ping ");
    }
    EXPECT_EQ(pings, kStalls) << "terminated at another probe than the fifteenth";

    ASSERT_TRUE(WaitForLogEntry("Monitoring continues ..."));
    EXPECT_EQ(LogEntries(),
              (std::vector<std::string>{StartEntry(), StoppedEntry(frozen.Pid()), kRestartTimer,
                                        "Running: " + restartAction, "Restart succeeded", "Monitoring continues ..."}));
    pid_t restarted = 0;
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<pid_t> running = TorvekPids();
        restarted = running.size() == 1 && running[0] != frozen.Pid() ? running[0] : 0;
        return restarted != 0;
    })) << "the restart action started no program";
    EXPECT_TRUE(WaitForCaption(Answered));

    const std::vector<std::string> environment = EnvironmentOf(restarted);
    const auto bus = std::find_if(environment.begin(), environment.end(), [](const std::string& entry) {
        return entry.starts_with("DBUS_SESSION_BUS_ADDRESS=");
    });
    ASSERT_NE(bus, environment.end());
    EXPECT_EQ(*bus, "DBUS_SESSION_BUS_ADDRESS=" + bus_.Address());
}

TEST_F(SilentBusE2e, AFrozenProgramIsTerminatedAndItsScriptRestartsItWithTheBusAsFound) {
    ExpectWatchedAndRestartedBy(Script());
}

// GLib's launcher is the one to pass the bus on here.
TEST_F(SilentBusE2e, AFrozenProgramIsTerminatedAndItsDesktopEntryRestartsItWithTheBusAsFound) {
    const std::string entry = DemoFolder() + "/torvek.desktop";
    std::ofstream(entry, std::ios::binary)
        << "[Desktop Entry]\nType=Application\nName=Torvek\nExec=" << DemoFolder() << "/torvek\n";
    PlantSettings("torvek", entry);
    ExpectWatchedAndRestartedBy(entry);
}

}  // namespace
}  // namespace brisal::test
