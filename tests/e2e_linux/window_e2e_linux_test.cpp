// The program around the window for real: the close question, the end signals, one brisal per
// name and user, the system journal.

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e_linux_fixture.h"
#include "wayland_stack.h"

namespace brisal::test {
namespace {

// Its window is drawn by the CPU: no OpenGL is loaded for it.
TEST_F(BrisalE2e, BrisalLoadsNoOpenGl) {
    StartBrisal();
    EXPECT_EQ(OpenGlLibrariesOf(Brisal().Pid()), std::set<std::string>{});
}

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
    // Answered once the No has been dealt with: an end would have come before.
    EXPECT_TRUE(WindowAnswers()) << "brisal ended at No";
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

// Covered by the demo's window, the running brisal comes to the front when a copy of the same
// name is started from another folder; the second one ends at once and touches neither the log nor
// the settings, which it would share. The start's id reaches the window, as a launcher gave it.
TEST_F(BrisalE2e, ASecondStartBringsTheFirstForwardAndEndsAtOnce) {
    StartBrisal();
    ASSERT_TRUE(WaitForLogEntry(StartEntry()));
    Child torvek = StartTorvek();
    const std::uint32_t torvekWindow = TorvekWindow(torvek.Pid());
    ASSERT_NE(torvekWindow, 0u);
    ASSERT_TRUE(WaitFor([&] { return Screen().Stacking().back() == torvekWindow; }));
    const std::string log = LogText();
    struct stat settingsBefore {};
    ASSERT_EQ(stat(SettingsPath().c_str(), &settingsBefore), 0) << "the test planted the settings";

    const std::string startupId = "launcher-1234-TIME4242_TIME4242";
    Child second =
        StartBrisalProcess(CopyBrisalTo(Folder() + "/elsewhere/brisal-fast"), {{"DESKTOP_STARTUP_ID", startupId}});
    ASSERT_TRUE(second.WaitForExit(20'000));
    EXPECT_EQ(second.ExitStatus(), 0);
    EXPECT_TRUE(WaitFor([&] { return Screen().Stacking().back() == Window(); }, 10'000));
    EXPECT_TRUE(WaitFor([&] { return Screen().Utf8Property(Window(), "_NET_STARTUP_ID") == startupId; }, 10'000));
    EXPECT_TRUE(Brisal().Running());
    EXPECT_EQ(LogText(), log);
    struct stat settingsAfter {};
    ASSERT_EQ(stat(SettingsPath().c_str(), &settingsAfter), 0);
    EXPECT_EQ(settingsAfter.st_ino, settingsBefore.st_ino);
    EXPECT_EQ(settingsAfter.st_mtim.tv_sec, settingsBefore.st_mtim.tv_sec);
    EXPECT_EQ(settingsAfter.st_mtim.tv_nsec, settingsBefore.st_mtim.tv_nsec);
}

// A copy under another name has a log and settings of its own, and runs beside the first.
TEST_F(BrisalE2e, ARenamedCopyRunsBesideItWithItsOwnLog) {
    StartBrisal();
    ASSERT_TRUE(WaitForLogEntry(StartEntry()));
    const std::string log = LogText();
    Child renamed = StartBrisalProcess(CopyBrisalTo(Folder() + "/elsewhere/brisal-other"));
    const std::string renamedLog = LogPathOf("brisal-other");
    ASSERT_TRUE(WaitFor([&] { return ReadText(renamedLog).find(StartEntry()) != std::string::npos; }))
        << ReadText(Folder() + "/brisal.out");
    EXPECT_FALSE(Screen().WindowsOf(renamed.Pid()).empty());
    ASSERT_EQ(kill(renamed.Pid(), SIGTERM), 0);
    ASSERT_TRUE(renamed.WaitForExit());
    EXPECT_EQ(renamed.ExitStatus(), 0);
    EXPECT_NE(ReadText(renamedLog).find(StopEntry()), std::string::npos);
    EXPECT_TRUE(Brisal().Running());
    EXPECT_EQ(LogText(), log);
}

// The running copy hears of later starts on a socket in the user's runtime folder, which no other
// user may enter: "nobody" cannot knock. The runtime folder lies in /tmp here, which everyone may
// pass through, so that only its own mode keeps others out.
TEST_F(BrisalE2e, TheClaimsSocketIsTheUsersAlone) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can try the socket as another user";
    }
    char runtimeTemplate[] = "/tmp/brisal-e2e-runtime-XXXXXX";
    ASSERT_NE(mkdtemp(runtimeTemplate), nullptr);
    const std::string runtime = runtimeTemplate;
    struct Remove {
        std::string folder;
        ~Remove() { std::filesystem::remove_all(folder); }
    } removeRuntime{runtime};
    Child brisal = StartBrisalProcess({}, {{"XDG_RUNTIME_DIR", runtime}});
    std::string socketPath;
    EXPECT_TRUE(WaitFor([&] {
        for (const auto& entry : std::filesystem::directory_iterator(runtime)) {
            if (entry.is_socket()) {
                socketPath = entry.path().string();
                return true;
            }
        }
        return false;
    }));
    struct stat folderStatus {};
    struct stat socketStatus {};
    ASSERT_EQ(stat(runtime.c_str(), &folderStatus), 0);
    ASSERT_EQ(stat(socketPath.c_str(), &socketStatus), 0);
    EXPECT_EQ(folderStatus.st_mode & 0777, 0700u);
    EXPECT_EQ(socketStatus.st_mode & 0777, 0600u);

    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(2);
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        const int knock = socket(AF_UNIX, SOCK_STREAM, 0);
        const bool refused =
            connect(knock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == EACCES;
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "nobody could knock";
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
