// The restart action does what the user meant: a script that lost its execute bit and a desktop
// entry both bring the program back, and where a user service manager runs the program brisal
// started outlives brisal's own unit.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_linux_fixture.h"
#include "user_manager.h"

namespace brisal::test {
namespace {

namespace fs = std::filesystem;

const std::string kRestartTimer = "Restart timer triggered (20 seconds) ....";

void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class RestartE2e : public BrisalE2e {
  protected:
    // No session bus for the desktop-entry launcher to tell of its launches, and none for it to
    // start on the test's screen.
    void SetUp() override {
        BrisalE2e::SetUp();
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + Folder() + "/no-bus").c_str(), 1);
    }
    void TearDown() override {
        BrisalE2e::TearDown();
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // Hangs the demo that brisal watches and waits for brisal to terminate it and run the restart
    // action; the demo that the action started, or 0.
    pid_t HangAndAwaitRestart(Child& torvek, std::uint32_t torvekWindow) {
        ClickHang(torvekWindow);
        EXPECT_TRUE(torvek.WaitForExit());
        if (!WaitForLogEntry("Monitoring continues ...")) {
            return 0;
        }
        pid_t restarted = 0;
        WaitFor([&] {
            const std::vector<pid_t> running = TorvekPids();
            restarted = running.size() == 1 && running[0] != torvek.Pid() ? running[0] : 0;
            return restarted != 0;
        });
        return restarted;
    }

    void ExpectRestartedBy(const std::string& restartAction, Child& torvek, std::uint32_t torvekWindow) {
        StartBrisal();
        ASSERT_TRUE(WaitForCaption(Answered));
        const pid_t restarted = HangAndAwaitRestart(torvek, torvekWindow);
        ASSERT_NE(restarted, 0) << "the restart action started no torvek";
        EXPECT_EQ(LogEntries(), (std::vector<std::string>{StartEntry(), StoppedEntry(torvek.Pid()), kRestartTimer,
                                                          "Running: " + restartAction, "Restart succeeded",
                                                          "Monitoring continues ..."}));
        // The new one has a window, which answers brisal's probe.
        EXPECT_NE(TorvekWindow(restarted), 0u);
        EXPECT_TRUE(WaitForCaption(Answered));
        // It runs in brisal's environment, with the accessibility bus on and nothing that brisal
        // set for its own window.
        const std::vector<std::string> environment = EnvironmentOf(restarted);
        EXPECT_NE(std::find(environment.begin(), environment.end(), "ACCESSIBILITY_ENABLED=1"), environment.end());
        EXPECT_TRUE(std::none_of(environment.begin(), environment.end(), [](const std::string& entry) {
            return entry.starts_with("QT_XCB_NO_MITSHM=") || entry.starts_with("QT_WAYLAND_DISABLE_WINDOWDECORATION=");
        }));
    }
};

TEST_F(RestartE2e, AScriptWithoutItsExecuteBitRestartsTheProgram) {
    ASSERT_EQ(chmod(Script().c_str(), 0644), 0);
    Child torvek = StartTorvek();
    const std::uint32_t torvekWindow = TorvekWindow(torvek.Pid());
    ASSERT_NE(torvekWindow, 0u);
    ExpectRestartedBy(Script(), torvek, torvekWindow);
}

TEST_F(RestartE2e, ADesktopEntryRestartsTheProgram) {
    const std::string entry = DemoFolder() + "/torvek.desktop";
    Write(entry, "[Desktop Entry]\nType=Application\nName=Torvek\nExec=" + DemoFolder() + "/torvek\n");
    PlantSettings("torvek", entry);
    Child torvek = StartTorvek();
    const std::uint32_t torvekWindow = TorvekWindow(torvek.Pid());
    ASSERT_NE(torvekWindow, 0u);
    ExpectRestartedBy(entry, torvek, torvekWindow);
}

// brisal runs as the user unit it ships (with the fast brisal and the test's screen and folders),
// under a user manager of the test's own. The program it restarts is in a scope of its own, so
// stopping brisal's unit, which ends everything in the unit, leaves it running.
TEST_F(RestartE2e, StoppingBrisalsUnitLeavesTheRestartedProgramRunning) {
    const UserManager manager(BRISAL_E2E_USER_MANAGER);
    if (!manager.Unavailable().empty()) {
        GTEST_SKIP() << manager.Unavailable();
    }
    ASSERT_EQ(manager.Failure(), "");
    fs::copy_file(BRISAL_E2E_UNIT, manager.UnitFolder() + "/brisal.service");
    fs::create_directories(manager.UnitFolder() + "/brisal.service.d");
    std::string dropIn = std::string("[Service]\nExecStart=\nExecStart=") + BRISAL_E2E_PROGRAM + "\n";
    for (const auto& [name, value] : Environment()) {
        dropIn += "Environment=\"" + name + "=" + value + "\"\n";
    }
    Write(manager.UnitFolder() + "/brisal.service.d/test.conf", dropIn);
    ASSERT_EQ(manager.Systemctl("daemon-reload"), 0);

    Child torvek = StartTorvek();
    const std::uint32_t torvekWindow = TorvekWindow(torvek.Pid());
    ASSERT_NE(torvekWindow, 0u);
    ASSERT_EQ(manager.Systemctl("start brisal.service"), 0);
    ASSERT_TRUE(WaitForLogEntry(StartEntry()));
    const pid_t restarted = HangAndAwaitRestart(torvek, torvekWindow);
    ASSERT_NE(restarted, 0) << "the restart action started no torvek";
    EXPECT_EQ(UnitOf(restarted).rfind("app-brisal-restart\\x2dtorvek-", 0), 0u) << UnitOf(restarted);

    // A stop returns once everything in the unit has ended.
    ASSERT_EQ(manager.Systemctl("stop brisal.service"), 0);
    EXPECT_TRUE(WaitForLogEntry(StopEntry()));
    EXPECT_EQ(TorvekPids(), std::vector<pid_t>{restarted});
}

}  // namespace
}  // namespace brisal::test
