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

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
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
    EXPECT_EQ(OpenGlLibrariesOf(Brisal().Pid()), std::optional(std::set<std::string>{}));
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

// The running copy hears of later starts on a socket in a folder that no other user may enter:
// "nobody" cannot knock. The folders lie in /tmp here, which everyone may pass through, and the
// runtime folder given is open to others, so brisal uses the folder in its cache, which it finds
// open too: the modes that keep others out are the ones brisal sets.
TEST_F(BrisalE2e, TheClaimsSocketIsTheUsersAlone) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "not root: only root can try the socket as another user";
    }
    char folderTemplate[] = "/tmp/brisal-e2e-claims-XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    const std::string folder = folderTemplate;
    struct Remove {
        std::string folder;
        ~Remove() { std::filesystem::remove_all(folder); }
    } removeFolder{folder};
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string runtime = folder + "/runtime";
    const std::string claims = folder + "/cache/Ostrand/runtime-" + host;
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(claims);
    for (const std::string& open : {folder, runtime, folder + "/cache", folder + "/cache/Ostrand", claims}) {
        ASSERT_EQ(chmod(open.c_str(), 0755), 0);
    }
    Child brisal = StartBrisalProcess({}, {{"XDG_RUNTIME_DIR", runtime}, {"XDG_CACHE_HOME", folder + "/cache"}});
    std::string socketPath;
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& entry : std::filesystem::directory_iterator(claims)) {
            if (entry.is_socket()) {
                socketPath = entry.path().string();
                return true;
            }
        }
        return false;
    })) << "no socket in "
        << claims;
    EXPECT_TRUE(std::filesystem::is_empty(runtime));
    struct stat folderStatus {};
    struct stat socketStatus {};
    ASSERT_EQ(stat(claims.c_str(), &folderStatus), 0);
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

// The journal holds each entry with its priority, and the watched process's id on the entries
// about it. scripts/test.sh starts a journal of the tests' own, over the machine's if it has one.
TEST_F(BrisalE2e, TheJournalGetsTheEntries) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "not root: a journal of the tests' own needs root, and the machine's may be closed to users";
    }
    if (access("/run/systemd/journal/socket", W_OK) != 0) {
        // scripts/test.sh starts one where the machine allows it, and says why not otherwise.
        if (const char* why = std::getenv("BRISAL_NO_TEST_JOURNAL")) {
            GTEST_SKIP() << "no journal here: " << why;
        }
        GTEST_SKIP() << "no journal runs here (scripts/test.sh starts one)";
    }
    // A restart file that is missing makes a failure after the termination.
    const std::string missing = DemoFolder() + "/missing.sh";
    PlantSettings("torvek", missing);
    Child torvek = StartTorvek();
    const std::uint32_t torvekWindow = TorvekWindow(torvek.Pid());
    ASSERT_NE(torvekWindow, 0u);
    StartBrisal();
    ASSERT_TRUE(WaitForCaption(Answered));
    ClickHang(torvekWindow);
    const std::string notFound = "File: " + missing + " not found.";
    ASSERT_TRUE(WaitForLogEntry(notFound));
    ASSERT_EQ(kill(Brisal().Pid(), SIGTERM), 0);
    ASSERT_TRUE(Brisal().WaitForExit());

    const std::string watched = std::to_string(torvek.Pid());
    const std::vector<std::string> expected{
        "6 - " + StartEntry(),
        "5 " + watched + " " + StoppedEntry(torvek.Pid()),
        "5 " + watched + " Restart timer triggered (20 seconds) ....",
        "3 - " + notFound,
        "6 - " + StopEntry(),
    };
    // Each record as "PRIORITY WATCHED_PID MESSAGE", "-" for a field it lacks.
    const std::string journal = Folder() + "/journal.json";
    const std::string query =
        "journalctl --quiet --output=json --identifier=brisal _PID=" + std::to_string(Brisal().Pid()) + " > '" +
        journal + "'";
    std::vector<std::string> records;
    EXPECT_TRUE(WaitFor([&] {
        records.clear();
        if (std::system(query.c_str()) != 0) {
            return false;
        }
        for (const QByteArray& line : QByteArray::fromStdString(ReadText(journal)).split('\n')) {
            const QJsonObject record = QJsonDocument::fromJson(line).object();
            if (record.isEmpty()) {
                continue;
            }
            const auto field = [&](const char* name) {
                const QString value = record.value(QLatin1String(name)).toString();
                return value.isEmpty() ? std::string("-") : value.toStdString();
            };
            records.push_back(field("PRIORITY") + " " + field("WATCHED_PID") + " " + field("MESSAGE"));
        }
        return records == expected;
    })) << testing::PrintToString(records);
}

}  // namespace
}  // namespace brisal::test
