// A program that ends on its own, closed or killed, is started again through the restart script
// when RestartWhenGone is "1"; without the setting it stays ended.

#include <gtest/gtest.h>

#include <signal.h>

#include <QSettings>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_linux_fixture.h"

namespace brisal::test {
namespace {

namespace fs = std::filesystem;

const std::string kGone = "torvek is not running, starting it.";

class RestartWhenGoneE2e : public BrisalE2e {
  protected:
    static void PlantValue(const std::string& file, const std::string& name, const std::string& value) {
        QSettings settings(QString::fromStdString(file), QSettings::IniFormat);
        settings.setValue(QString::fromStdString(name), QString::fromStdString(value));
        settings.sync();
        ASSERT_EQ(settings.status(), QSettings::NoError);
    }

    // A second brisal, under another name and so with settings and a log of its own, set to
    // restart a program that never runs: it logs a restart at its own cycles 2, 5, 10 ..., a clock
    // that counts watch cycles of the same length as the watching brisal's.
    Child StartCycleClock() {
        const std::string program = Folder() + "/brisal-clock";
        fs::copy_file(BRISAL_E2E_PROGRAM, program);
        const std::string settings = Folder() + "/config/Ostrand/brisal-clock.conf";
        PlantValue(settings, "ProcessName", "no-such-program");
        PlantValue(settings, "RestartAction", "/bin/true");
        PlantValue(settings, "RestartWhenGone", "1");
        return Child({program}, Environment(), Folder() + "/clock.out");
    }
    long ClockRestarts() const {
        const std::string log = ReadText(Folder() + "/state/Ostrand/brisal-clock.log");
        long count = 0;
        for (std::size_t at = log.find("no-such-program is not running"); at != std::string::npos;
             at = log.find("no-such-program is not running", at + 1)) {
            ++count;
        }
        return count;
    }
};

TEST_F(RestartWhenGoneE2e, AProgramThatEndsIsStartedAgainByTheScript) {
    PlantValue(SettingsPath(), "RestartWhenGone", "1");
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "closed");
        Brisal() = Child();
        fs::remove(LogPath());
        for (const pid_t pid : TorvekPids()) {
            kill(pid, SIGKILL);
        }
        ASSERT_TRUE(WaitFor([&] { return TorvekPids().empty(); }));

        Child torvek = StartTorvek();
        const std::uint32_t torvekWindow = TorvekWindow(torvek.Pid());
        ASSERT_NE(torvekWindow, 0u);
        StartBrisal();
        ASSERT_TRUE(WaitForCaption(Answered));
        if (killed) {
            kill(torvek.Pid(), SIGKILL);
        } else {
            Screen().RequestClose(torvekWindow);
        }
        ASSERT_TRUE(torvek.WaitForExit());

        ASSERT_TRUE(WaitForLogEntry("Monitoring continues ..."));
        const std::vector<std::string> restart{kGone, "Running: " + Script(), "Restart succeeded",
                                               "Monitoring continues ..."};
        std::vector<std::string> entries = LogEntries();
        ASSERT_GE(entries.size(), 5u);
        EXPECT_EQ(entries[0], StartEntry());
        EXPECT_EQ(std::vector<std::string>(entries.begin() + 1, entries.begin() + 5), restart);

        pid_t started = 0;
        ASSERT_TRUE(WaitFor([&] {
            const std::vector<pid_t> running = TorvekPids();
            started = running.empty() ? 0 : running.front();
            return started != 0;
        }));
        EXPECT_NE(started, torvek.Pid());
        EXPECT_NE(TorvekWindow(started), 0u);

        // A slow start may take a second restart, never anything else.
        entries = LogEntries();
        for (std::size_t i = 1; i < entries.size(); ++i) {
            EXPECT_NE(std::find(restart.begin(), restart.end(), entries[i]), restart.end()) << entries[i];
        }
    }
}

TEST_F(RestartWhenGoneE2e, WithoutTheSettingAProgramThatEndsStaysEnded) {
    Child torvek = StartTorvek();
    const std::uint32_t torvekWindow = TorvekWindow(torvek.Pid());
    ASSERT_NE(torvekWindow, 0u);
    StartBrisal();
    ASSERT_TRUE(WaitForCaption(Answered));
    Screen().RequestClose(torvekWindow);
    ASSERT_TRUE(torvek.WaitForExit());

    // Two cycles without the program would have started it; the clock started after it ended has
    // counted ten.
    Child clock = StartCycleClock();
    ASSERT_TRUE(WaitFor([&] { return ClockRestarts() >= 3; }));
    EXPECT_EQ(LogEntries(), std::vector<std::string>{StartEntry()});
    EXPECT_TRUE(TorvekPids().empty());
    EXPECT_TRUE(Brisal().Running());
}

}  // namespace
}  // namespace brisal::test
