#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/watch_fixture.h"
#include "support_linux.h"
#include "ui/edit.h"
#include "util/strings.h"
#include "watch/restart_action.h"
#include "watch/shell.h"

namespace brisal {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

constexpr unsigned kLimitMs = 10'000;

std::wstring Wide(const fs::path& path) {
    return FromUtf8(path.string());
}

// A shell in a folder of its own: `bin` holds a stand-in for the desktop's opener that records
// its argument, working folder and process id in `opened` and exits with the code in the file
// `verdict` (0 when there is none), after the seconds in `delay`. PATH leads there first.
class ShellLinuxTest : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(folder_ / "bin");
        test::WriteScript(folder_ / "bin/xdg-open",
                          "folder='" + folder_.Path().string() +
                              "'\n"
                              "printf '%s\\n%s\\n%s\\n' \"$*\" \"$(pwd)\" \"$$\" > \"$folder/opened.tmp\"\n"
                              "mv \"$folder/opened.tmp\" \"$folder/opened\"\n"
                              "[ -f \"$folder/delay\" ] && sleep \"$(cat \"$folder/delay\")\"\n"
                              "exit \"$(cat \"$folder/verdict\" 2>/dev/null || echo 0)\"\n");
    }

    // The lines the opener recorded, once it has: argument, working folder, process id.
    std::vector<std::string> Opened() const {
        std::vector<std::string> lines;
        if (!test::WaitUntil([&] { return fs::exists(folder_ / "opened"); })) {
            return lines;
        }
        std::string text = test::ReadFile(folder_ / "opened");
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

    TempFolder folder_;
    test::ScopedEnvironment path_{"PATH", (folder_ / "bin").string() + ":/usr/bin:/bin"};
    Shell& shell_ = SystemShell();
};

TEST_F(ShellLinuxTest, ARestartFileMustExistAndNotBeAFolder) {
    test::WriteFile(folder_ / "file.txt", "x");
    fs::create_directory(folder_ / "folder");
    fs::create_symlink(folder_ / "file.txt", folder_ / "link");
    fs::create_symlink(folder_ / "gone", folder_ / "dangling");
    fs::create_symlink(folder_ / "folder", folder_ / "folder-link");
    struct Case {
        std::wstring path;
        bool exists;
    };
    const Case cases[] = {
        {Wide(folder_ / "file.txt"), true},       {Wide(folder_ / "bin/xdg-open"), true},
        {Wide(folder_ / "link"), true},           {Wide(folder_ / "folder"), false},
        {Wide(folder_ / "folder-link"), false},   {Wide(folder_ / "missing.sh"), false},
        {Wide(folder_ / "dangling"), false},      {Wide(folder_ / "file.txt/below"), false},
        {Wide(folder_ / "missing/below"), false}, {L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.path));
        EXPECT_EQ(shell_.FileExists(c.path), c.exists);
    }

    // A file in a folder that may not be searched: its attributes cannot be read, yet it exists.
    fs::create_directory(folder_ / "closed");
    test::WriteFile(folder_ / "closed/restart.sh", "x");
    fs::permissions(folder_ / "closed", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::wstring hidden = Wide(folder_ / "closed/restart.sh");
    EXPECT_TRUE(test::AsUnprivilegedUser([&] { return SystemShell().FileExists(hidden); }));
}

// The restart action over the real shell: what each kind of restart file leads to.
TEST_F(ShellLinuxTest, TheRestartActionRunsScriptsOpensOtherFilesAndStopsOnRefusal) {
    test::WriteScript(folder_ / "restart.sh", "touch '" + (folder_ / "restarted").string() + "'\n");
    test::WriteFile(folder_ / "notes.txt", "x");
    test::WriteFile(folder_ / "refused.txt", "x");
    // Executable, but in no format the system can run.
    test::WriteFile(folder_ / "garbage", std::string("\x7f\x01\x02 not a program\n"));
    fs::permissions(folder_ / "garbage", fs::perms::owner_all);
    fs::create_directory(folder_ / "folder");
    const std::vector<std::wstring> succeeded = {L"Restart succeeded", L"Monitoring continues ..."};
    const std::vector<std::wstring> failed = {L"Restart failed", L"Monitoring stopped"};
    struct Case {
        const char* name;
        fs::path file;
        std::vector<std::wstring> outcome;  // after "Running: "; none for "not found"
    };
    const Case cases[] = {
        {"executable script", folder_ / "restart.sh", succeeded},
        {"file for the opener", folder_ / "notes.txt", succeeded},
        {"the opener fails", folder_ / "refused.txt", failed},
        {"not a program", folder_ / "garbage", failed},
        {"missing file", folder_ / "missing.sh", {}},
        {"folder", folder_ / "folder", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(folder_ / "opened");
        test::WriteFile(folder_ / "verdict", c.file.filename() == "refused.txt" ? "1" : "0");
        test::WatchFixture f;
        f.timerTick.SetEnabled(false);
        f.timerRestart.SetEnabled(true);
        f.SetRow(1, {L"torvek", L"20", L"00400001", L"Not responding", L"0"});
        ui::Edit restartAction(L"LabeledEditRestartAction", Wide(c.file));
        RestartWindow window{f.grid, f.timerTick, f.timerRestart, restartAction, 0};
        RestartServices services{shell_, kLimitMs,
                                 [&](std::wstring_view message, LogContext context) { f.log.Add(message, context); }};
        RunRestartAction(window, services);

        std::vector<std::wstring> expected;
        if (c.outcome.empty()) {
            expected = {L"File: " + Wide(c.file) + L" not found."};
        } else {
            expected = {L"Running: " + Wide(c.file)};
            expected.insert(expected.end(), c.outcome.begin(), c.outcome.end());
        }
        EXPECT_EQ(f.log.entries, expected);
        EXPECT_EQ(f.timerTick.Enabled(), c.outcome == succeeded);
        EXPECT_EQ(f.grid.Cell(kColPid, 1), c.outcome == succeeded ? L"" : L"20");
    }
    EXPECT_TRUE(test::WaitUntil([&] { return fs::exists(folder_ / "restarted"); }));
}

// A program that is started directly runs on its own: in a session of its own, with nothing of
// Brisal's but its environment, working folder and standard error. It is reaped when it ends.
TEST_F(ShellLinuxTest, AnExecutableRunsInASessionOfItsOwnAndLeavesNoZombie) {
    const fs::path report = folder_ / "report";
    test::WriteScript(folder_ / "restart.sh",
                      "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1)\n"
                      "{ echo \"$$\"; cut -d ' ' -f 6 /proc/$$/stat; echo \"$in\"; echo \"$out\"; pwd;\n"
                      "  echo \"$BRISAL_TEST_VALUE\"; grep -E '^Sig(Blk|Ign)' /proc/$$/status | cut -f 2;\n"
                      "  [ -e /proc/$$/fd/100 ] && echo inherited || echo closed; } > '" +
                          report.string() + ".tmp'\nmv '" + report.string() + ".tmp' '" + report.string() + "'\n");
    test::ScopedEnvironment value("BRISAL_TEST_VALUE", "passed on");
    // Brisal may hold descriptors that it did not mark close-on-exec, and block the signals it
    // reads through a descriptor.
    const int held = open("/dev/null", O_RDONLY);
    ASSERT_EQ(dup2(held, 100), 100);
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    const auto pipe = signal(SIGPIPE, SIG_IGN);

    EXPECT_GT(shell_.Open(0, Wide(folder_ / "restart.sh"), kLimitMs), 32);

    signal(SIGPIPE, pipe);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(100);
    close(held);
    ASSERT_TRUE(test::WaitUntil([&] { return fs::exists(report); }));
    std::vector<std::string> lines;
    std::istringstream text(test::ReadFile(report));
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 9u);
    const pid_t pid = std::stoi(lines[0]);
    EXPECT_EQ(lines[1], lines[0]) << "the leader of a session of its own";
    EXPECT_EQ(lines[2], "/dev/null");
    EXPECT_EQ(lines[3], "/dev/null");
    EXPECT_EQ(lines[4], fs::current_path().string());
    EXPECT_EQ(lines[5], "passed on");
    EXPECT_EQ(std::stoull(lines[6], nullptr, 16), 0u) << "blocked signals";
    // The C library keeps two signals of its own above the standard ones.
    EXPECT_EQ(std::stoull(lines[7], nullptr, 16) & 0x7FFFFFFF, 0u) << "ignored signals";
    EXPECT_EQ(lines[8], "closed");
    EXPECT_TRUE(test::WaitUntil([&] { return !test::ProcessExists(pid); })) << "left as a zombie";
}

// The opener gets the file as one argument, never through a shell, and a relative name as one
// that can be neither an option nor a web address. An opener that has not answered within the
// limit is at work: the launch counts as accepted, and the opener is reaped when it ends.
TEST_F(ShellLinuxTest, TheOpenerGetsThePathAsItIsWithinTheLimit) {
    const std::string odd = "it's a \"$(touch pwned)\" `x` file;.txt";
    test::WriteFile(folder_ / odd, "x");
    ASSERT_GT(shell_.Open(0, Wide(folder_ / odd), kLimitMs), 32);
    const std::vector<std::string> opened = Opened();
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0], (folder_ / odd).string());
    EXPECT_EQ(opened[1], fs::current_path().string());
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));

    fs::remove(folder_ / "opened");
    const fs::path here = fs::current_path();
    fs::current_path(folder_.Path());
    test::WriteFile(folder_ / "--help", "x");
    test::WriteFile(folder_ / "mailto:x", "x");
    EXPECT_GT(shell_.Open(0, L"--help", kLimitMs), 32);
    const std::string helpArgument = Opened().at(0);
    fs::remove(folder_ / "opened");
    EXPECT_GT(shell_.Open(0, L"mailto:x", kLimitMs), 32);
    const std::string mailArgument = Opened().at(0);
    fs::current_path(here);
    EXPECT_EQ(helpArgument, "./--help");
    EXPECT_EQ(mailArgument, "./mailto:x");

    fs::remove(folder_ / "opened");
    test::WriteFile(folder_ / "delay", "2");
    EXPECT_GT(shell_.Open(0, Wide(folder_ / odd), 100), 32);
    const pid_t opener = std::stoi(Opened().at(2));
    EXPECT_TRUE(test::WaitUntil([&] { return !test::ProcessExists(opener); })) << "left as a zombie";
}

TEST_F(ShellLinuxTest, WithoutAnOpenerTheLaunchIsRefused) {
    test::WriteFile(folder_ / "notes.txt", "x");
    test::ScopedEnvironment path("PATH", (folder_ / "nothing").string());
    EXPECT_LE(shell_.Open(0, Wide(folder_ / "notes.txt"), kLimitMs), 32);
}

}  // namespace
}  // namespace brisal
