// A session bus that accepts connections and never answers, as a frozen bus daemon does: brisal
// still shows its window and watches, and the program its restart action starts gets that bus, as
// brisal found it, all the same.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_linux_fixture.h"

namespace brisal::test {
namespace {

namespace fs = std::filesystem;

const std::string kRestartTimer = "Restart timer triggered (20 seconds) ....";
constexpr int kStalls = 15;

std::vector<std::string> EnvironmentOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::vector<std::string> entries;
    for (std::string entry; std::getline(file, entry, '\0');) {
        entries.push_back(entry);
    }
    return entries;
}

class SilentBusE2e : public BrisalE2e {
  protected:
    // The bus listens and never takes a connection: a client's connect succeeds and its first
    // read waits for good. In a short folder, since a socket's path has room for about 100 bytes.
    void SetUp() override {
        BrisalE2e::SetUp();
        ASSERT_NE(mkdtemp(busFolder_), nullptr);
        const std::string path = std::string(busFolder_) + "/bus";
        socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(socket_, 64), 0);
        busAddress_ = "unix:path=" + path;
    }
    void TearDown() override {
        BrisalE2e::TearDown();
        if (socket_ >= 0) {
            close(socket_);
        }
        std::error_code ignored;
        fs::remove_all(busFolder_, ignored);
    }
    std::map<std::string, std::string> Environment() const override {
        std::map<std::string, std::string> environment = BrisalE2e::Environment();
        environment["DBUS_SESSION_BUS_ADDRESS"] = busAddress_;
        return environment;
    }

    void ExpectWatchedAndRestartedBy(const std::string& restartAction);

    std::string busAddress_;

  private:
    char busFolder_[23] = "/tmp/brisal-bus-XXXXXX";
    int socket_ = -1;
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

    StartBrisal();
    ASSERT_NE(Window(), 0u) << "brisal's window did not show";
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
    EXPECT_EQ(*bus, "DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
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
