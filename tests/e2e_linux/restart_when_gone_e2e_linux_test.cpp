// A program that ends on its own, closed or killed, is started again through the restart script
// when RestartWhenGone is "1"; without the setting it stays ended.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <QSettings>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_linux_fixture.h"

namespace brisal::test {
namespace {

namespace fs = std::filesystem;

// The demo under a name of its own: every process on the machine is listed, and a demo that
// another test runs meanwhile must not count as this one's program, nor this one as theirs.
const std::string kName = "gonedemo";
const std::string kGone = kName + " is not running, starting it.";

bool ProgramAnswered(const std::string& caption) {
    return caption.rfind(kName + "   OK at ", 0) == 0;
}

class RestartWhenGoneE2e : public BrisalE2e {
  protected:
    void SetUp() override {
        BrisalE2e::SetUp();
        fs::copy_file(DemoFolder() + "/torvek", Program());
        std::ofstream(GoneScript()) << "#!/bin/sh\n\"$(dirname \"$0\")/" << kName
                                    << "\" </dev/null >/dev/null 2>&1 &\n";
        fs::permissions(GoneScript(), fs::perms::owner_all);
        PlantValue(SettingsPath(), "ProcessName", kName);
        PlantValue(SettingsPath(), "RestartAction", GoneScript());
    }
    void TearDown() override {
        EndPrograms();
        BrisalE2e::TearDown();
    }

    std::string Program() const { return DemoFolder() + "/" + kName; }
    std::string GoneScript() const { return DemoFolder() + "/restart-" + kName + ".sh"; }

    static void PlantValue(const std::string& file, const std::string& name, const std::string& value) {
        QSettings settings(QString::fromStdString(file), QSettings::IniFormat);
        settings.setValue(QString::fromStdString(name), QString::fromStdString(value));
        settings.sync();
        ASSERT_EQ(settings.status(), QSettings::NoError);
    }

    Child StartProgram() { return Child({Program()}, Environment(), Folder() + "/" + kName + ".out"); }

    // The processes whose command line holds `text`: the program's copies, or the scripts that
    // start them.
    static std::vector<pid_t> ProcessesWith(const std::string& text) {
        std::vector<pid_t> pids;
        for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") == std::string::npos &&
                ReadText(entry.path().string() + "/cmdline").find(text) != std::string::npos) {
                pids.push_back(static_cast<pid_t>(std::stol(name)));
            }
        }
        return pids;
    }
    std::vector<pid_t> ProgramPids() const { return ProcessesWith(Program() + '\0'); }

    // Brisal first, so that it starts nothing more; then the scripts it started finish, and what
    // they started is ended.
    void EndPrograms() {
        Brisal() = Child();
        EXPECT_TRUE(WaitFor([&] { return ProcessesWith(GoneScript()).empty(); }));
        for (const pid_t pid : ProgramPids()) {
            kill(pid, SIGKILL);
        }
        EXPECT_TRUE(WaitFor([&] { return ProgramPids().empty(); }));
    }

    // A second brisal, under another name and so with settings and a log of its own, set to
    // restart a program that never runs: it logs a restart at its own cycles 2, 9, 18 ..., a clock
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
        EndPrograms();
        fs::remove(LogPath());

        Child program = StartProgram();
        const std::uint32_t window = TorvekWindow(program.Pid());
        ASSERT_NE(window, 0u);
        StartBrisal();
        ASSERT_TRUE(WaitForCaption(ProgramAnswered));
        if (killed) {
            kill(program.Pid(), SIGKILL);
        } else {
            Screen().RequestClose(window);
        }
        ASSERT_TRUE(program.WaitForExit());

        ASSERT_TRUE(WaitForLogEntry("Monitoring continues ..."));
        const std::vector<std::string> restart{kGone, "Running: " + GoneScript(), "Restart succeeded",
                                               "Monitoring continues ..."};
        std::vector<std::string> entries = LogEntries();
        ASSERT_GE(entries.size(), 5u);
        EXPECT_EQ(entries[0], StartEntry());
        EXPECT_EQ(std::vector<std::string>(entries.begin() + 1, entries.begin() + 5), restart);

        pid_t started = 0;
        ASSERT_TRUE(WaitFor([&] {
            const std::vector<pid_t> running = ProgramPids();
            started = running.empty() ? 0 : running.front();
            return started != 0;
        }));
        EXPECT_NE(started, program.Pid());
        EXPECT_NE(TorvekWindow(started), 0u);

        // A slow start may take a second restart, never anything else.
        entries = LogEntries();
        for (std::size_t i = 1; i < entries.size(); ++i) {
            EXPECT_NE(std::find(restart.begin(), restart.end(), entries[i]), restart.end()) << entries[i];
        }
    }
}

TEST_F(RestartWhenGoneE2e, WithoutTheSettingAProgramThatEndsStaysEnded) {
    Child program = StartProgram();
    const std::uint32_t window = TorvekWindow(program.Pid());
    ASSERT_NE(window, 0u);
    StartBrisal();
    ASSERT_TRUE(WaitForCaption(ProgramAnswered));
    Screen().RequestClose(window);
    ASSERT_TRUE(program.WaitForExit());

    // Two cycles without the program would have started it; the clock started after it ended has
    // counted eighteen.
    Child clock = StartCycleClock();
    ASSERT_TRUE(WaitFor([&] { return ClockRestarts() >= 3; }));
    EXPECT_EQ(LogEntries(), std::vector<std::string>{StartEntry()});
    EXPECT_TRUE(ProgramPids().empty());
    EXPECT_TRUE(Brisal().Running());
}

}  // namespace
}  // namespace brisal::test
