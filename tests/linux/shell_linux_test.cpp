#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/watch_fixture.h"
#include "launch/app_scope_linux.h"
#include "launch/desktop_entry_linux.h"
#include "launch/shell.h"
#include "support_linux.h"
#include "ui/edit.h"
#include "user_manager.h"
#include "util/strings.h"
#include "util/unique_fd_linux.h"
#include "watch/restart_action.h"

namespace brisal {
namespace {

namespace fs = std::filesystem;
using test::SilentBus;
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
    // No user bus and no session bus: a launch must not depend on one, nor start one.
    test::ScopedEnvironment bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder_ / "no-bus").string()};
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

// The restart action over the real shell: what each kind of restart file leads to. Every launch
// that counts as a restart has really run its program (it leaves a mark); a script never goes
// to the opener, which would only show it in an editor.
TEST_F(ShellLinuxTest, TheRestartActionRunsWhatTheFileMeansAndStopsOnRefusal) {
    const auto mark = [&](const std::string& name) { return "touch '" + (folder_ / ("ran-" + name)).string() + "'\n"; };
    test::WriteScript(folder_ / "restart.sh", mark("executable"));
    // Executable without "#!": the system cannot run it, a shell can.
    test::WriteFile(folder_ / "plain", mark("plain"));
    fs::permissions(folder_ / "plain", fs::perms::owner_all);
    // Scripts without their execute bit, as copied from a stick: by their "#!" line (with an
    // argument to the interpreter) or by their name.
    test::WriteFile(folder_ / "copied", "#!/bin/sh\n" + mark("copied"));
    test::WriteFile(folder_ / "copied-env", "#! /usr/bin/env  sh \n" + mark("copied-env"));
    test::WriteFile(folder_ / "copied.sh", mark("copied.sh"));
    test::WriteScript(folder_ / "helper", mark("desktop"));
    test::WriteFile(folder_ / "start.desktop",
                    "[Desktop Entry]\nType=Application\nName=Start\nExec=" + (folder_ / "helper").string() + "\n");
    test::WriteFile(folder_ / "gone.desktop",
                    "[Desktop Entry]\nType=Application\nName=Gone\nExec=/nonexistent/program\n");
    test::WriteFile(folder_ / "notes.txt", "x");
    test::WriteFile(folder_ / "refused.txt", "x");
    // Executable, but a program for no machine this system runs: not text, so not for the shell.
    test::WriteFile(folder_ / "foreign", std::string("\x7f"
                                                     "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0",
                                                     16) +
                                             "\n");
    fs::permissions(folder_ / "foreign", fs::perms::owner_all);
    test::WriteFile(folder_ / "no-interpreter", "#!/nonexistent/interpreter\n" + mark("no-interpreter"));
    fs::create_directory(folder_ / "folder");
    const std::vector<std::wstring> succeeded = {L"Restart succeeded", L"Monitoring continues ..."};
    const std::vector<std::wstring> failed = {L"Restart failed", L"Monitoring stopped"};
    struct Case {
        const char* name;
        fs::path file;
        std::vector<std::wstring> outcome;  // after "Running: "; none for "not found"
        const char* ran;                    // the mark it leaves, or what the opener got
    };
    const Case cases[] = {
        {"executable script", folder_ / "restart.sh", succeeded, "executable"},
        {"executable without #!", folder_ / "plain", succeeded, "plain"},
        {"#! script without its execute bit", folder_ / "copied", succeeded, "copied"},
        {"#! line with an argument", folder_ / "copied-env", succeeded, "copied-env"},
        {"*.sh without its execute bit", folder_ / "copied.sh", succeeded, "copied.sh"},
        {"desktop entry", folder_ / "start.desktop", succeeded, "desktop"},
        {"file for the opener", folder_ / "notes.txt", succeeded, nullptr},
        {"the opener fails", folder_ / "refused.txt", failed, nullptr},
        {"desktop entry of a missing program", folder_ / "gone.desktop", failed, nullptr},
        {"not a program", folder_ / "foreign", failed, nullptr},
        {"missing interpreter", folder_ / "no-interpreter", failed, nullptr},
        {"missing file", folder_ / "missing.sh", {}, nullptr},
        {"folder", folder_ / "folder", {}, nullptr},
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
        if (c.ran != nullptr) {
            EXPECT_TRUE(test::WaitUntil([&] { return fs::exists(folder_ / (std::string("ran-") + c.ran)); }));
            EXPECT_FALSE(fs::exists(folder_ / "opened")) << "handed to the opener";
        } else if (c.file.extension() == ".txt") {
            EXPECT_EQ(Opened().at(0), c.file.string());
        }
    }
    EXPECT_FALSE(fs::exists(folder_ / "ran-no-interpreter"));
}

// Every started program can be probed over the accessibility bus, whatever Brisal's own
// environment says, and gets the rest of that environment as it is.
TEST_F(ShellLinuxTest, StartedProgramsHaveAccessibilityOn) {
    const fs::path report = folder_ / "report";
    const std::string body =
        "out=\"$1\"\n"
        "{ echo \"${ACCESSIBILITY_ENABLED-unset}\"; echo \"${QT_LINUX_ACCESSIBILITY_ALWAYS_ON-unset}\";\n"
        "  echo \"${GNOME_ACCESSIBILITY-unset}\";\n"
        "  echo \"${NO_AT_BRIDGE-unset}\"; echo \"${GTK_A11Y-unset}\"; echo \"$BRISAL_TEST_VALUE\";\n"
        "} > \"$out.tmp\"; mv \"$out.tmp\" \"$out\"\n";
    test::WriteScript(folder_ / "report.sh", body);
    // Without its execute bit, it reports to the file named in it.
    test::WriteFile(folder_ / "copied", "#!/bin/sh\nset -- '" + (folder_ / "from-copied").string() + "'\n" + body);
    test::WriteFile(folder_ / "report.desktop",
                    "[Desktop Entry]\nType=Application\nName=Report\nExec=" + (folder_ / "report.sh").string() + " " +
                        (folder_ / "from-desktop").string() + "\n");
    test::WriteScript(folder_ / "direct.sh",
                      "exec '" + (folder_ / "report.sh").string() + "' '" + (folder_ / "from-direct").string() + "'\n");
    struct Setting {
        std::optional<std::string> gtk;
        std::string gtkSeen;
    };
    for (const Setting& setting : {Setting{"none", "unset"}, Setting{"NONE", "unset"}, Setting{"atspi", "atspi"},
                                   Setting{std::nullopt, "unset"}}) {
        test::ScopedEnvironment gtk("GTK_A11Y", setting.gtk);
        test::ScopedEnvironment bridge("NO_AT_BRIDGE", "1");
        test::ScopedEnvironment chromium("ACCESSIBILITY_ENABLED", "0");
        test::ScopedEnvironment firefox("GNOME_ACCESSIBILITY", "0");
        test::ScopedEnvironment value("BRISAL_TEST_VALUE", "passed on");
        for (const char* kind : {"direct", "copied", "desktop"}) {
            SCOPED_TRACE(std::string(kind) + ", GTK_A11Y=" + setting.gtk.value_or("(unset)"));
            const fs::path out = folder_ / (std::string("from-") + kind);
            fs::remove(out);
            const fs::path file = std::string(kind) == "direct"   ? folder_ / "direct.sh"
                                  : std::string(kind) == "copied" ? folder_ / "copied"
                                                                  : folder_ / "report.desktop";
            ASSERT_GT(shell_.Open(0, Wide(file), kLimitMs), 32);
            ASSERT_TRUE(test::WaitUntil([&] { return fs::exists(out); }));
            EXPECT_EQ(test::ReadFile(out), "1\n1\n1\nunset\n" + setting.gtkSeen + "\npassed on\n");
        }
    }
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

// A desktop entry started without GLib's launcher gets the arguments that the launcher gives it
// when it opens no files.
TEST_F(ShellLinuxTest, ADesktopEntrysCommandLineIsExpandedAsTheLauncherExpandsIt) {
    const std::string file = "/apps/my start.desktop";
    struct Case {
        const char* name;
        std::string exec;
        std::string icon;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"plain", "prog --flag", "", {"prog", "--flag"}},
        {"quoted as the shell quotes", R"("/opt/my prog" 'a b' c\ d)", "", {"/opt/my prog", "a b", "c d"}},
        {"files and folders of a launch without any", "prog %f %F %u %U %d %D %n %N %v %m", "", {"prog"}},
        {"icon", "prog %i", "brisal", {"prog", "--icon", "brisal"}},
        {"no icon", "prog %i", "", {"prog"}},
        {"icon named by its file", "prog %i", "brisal.png", {"prog", "--icon", "brisal"}},
        {"icon by its path", "prog %i", "/icons/brisal.svg", {"prog", "--icon", "/icons/brisal.svg"}},
        {"name and entry as one argument each", "prog %c %k", "", {"prog", "It's \"Start\" $HOME", file}},
        {"percent signs", "prog 100%% 5%", "", {"prog", "100%", "5%"}},
        {"unterminated quote", "prog \"--flag", "", {}},
        {"nothing", "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DesktopEntryArguments({c.exec, "It's \"Start\" $HOME", c.icon, file, false}), c.arguments);
    }

    // A Terminal entry runs in the system's terminal; without one it cannot run.
    test::WriteScript(folder_ / "bin/x-terminal-emulator", "exit 0\n");
    EXPECT_EQ(DesktopEntryArguments({"prog %k", "Start", "", file, true}),
              (std::vector<std::string>{(folder_ / "bin/x-terminal-emulator").string(), "-e", "prog", file}));
    const test::ScopedEnvironment path("PATH", (folder_ / "nothing").string());
    EXPECT_EQ(DesktopEntryArguments({"prog", "Start", "", file, true}), std::vector<std::string>{});
}

TEST(AppScopeNameTest, NamesTheScopeAsDesktopLaunchersDo) {
    struct Case {
        std::string name;
        pid_t pid;
        std::string scope;
    };
    const Case cases[] = {
        {"org.example.Start", 42, "app-brisal-org.example.Start-42.scope"},
        {"restart-torvek", 7, "app-brisal-restart\\x2dtorvek-7.scope"},
        {".hidden", 1, "app-brisal-\\x2ehidden-1.scope"},
        {"a b/\xc3\xbc", 1, "app-brisal-a\\x20b\\x2f\\xc3\\xbc-1.scope"},
        {"", 9, "app-brisal-restart-9.scope"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppScopeName(c.name, c.pid), c.scope);
    }
    // The manager takes names of up to 255 bytes; a long one is cut, never inside an escape.
    for (std::size_t dashes = 0; dashes < 4; ++dashes) {
        const std::string name = std::string(dashes, 'a') + std::string(100, '-');
        const std::string scope = AppScopeName(name, 4194304);
        EXPECT_LE(scope.size(), 255u);
        EXPECT_TRUE(std::regex_match(scope, std::regex("app-brisal-a*(\\\\x2d)+-4194304\\.scope"))) << scope;
    }
}

// With a user manager, a restarted program starts in a transient scope of its own, and so does
// whatever it starts at once (a restart script's "program &"): stopping the unit that Brisal runs
// in then leaves it running. Without one, the other tests show the launch as before.
TEST_F(ShellLinuxTest, WithAUserManagerTheProgramStartsInAScopeOfItsOwn) {
    const test::UserManager manager(BRISAL_USER_MANAGER_SCRIPT);
    if (!manager.Unavailable().empty()) {
        GTEST_SKIP() << manager.Unavailable();
    }
    ASSERT_EQ(manager.Failure(), "");
    test::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", manager.BusAddress());
    const std::string body = "sleep 300 &\necho \"$$ $!\" > '" + (folder_ / "pids.tmp").string() + "'\nmv '" +
                             (folder_ / "pids.tmp").string() + "' '" + (folder_ / "pids").string() + "'\n";
    test::WriteFile(folder_ / "restart-it", "#!/bin/sh\n" + body);
    test::WriteScript(folder_ / "start.sh", body);
    test::WriteFile(folder_ / "org.example.Start.desktop",
                    "[Desktop Entry]\nType=Application\nName=Start\nExec=" + (folder_ / "start.sh").string() + "\n");
    struct Case {
        const char* file;
        std::string scopeName;
    };
    for (const Case& c : {Case{"restart-it", "restart-it"}, Case{"org.example.Start.desktop", "org.example.Start"}}) {
        SCOPED_TRACE(c.file);
        fs::remove(folder_ / "pids");
        ASSERT_GT(shell_.Open(0, Wide(folder_ / c.file), kLimitMs), 32);
        ASSERT_TRUE(test::WaitUntil([&] { return fs::exists(folder_ / "pids"); }));
        std::istringstream pids(test::ReadFile(folder_ / "pids"));
        pid_t program = 0;
        pid_t started = 0;
        pids >> program >> started;
        EXPECT_EQ(test::UnitOf(started), AppScopeName(c.scopeName, program));
        kill(started, SIGKILL);
    }
}
// Ends the test program when a call that must come back in time has not: a wait without end
// would report nothing.
class HangGuard {
  public:
    explicit HangGuard(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!ended_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "still waiting after %lld s: the launch hangs\n",
                               static_cast<long long>(limit.count()));
                  std::_Exit(1);
              }
          }) {}
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;
    ~HangGuard() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_one();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

// How long after `start` the file appeared; prints the figure.
std::chrono::milliseconds TimeUntil(const fs::path& file,
                                    std::chrono::steady_clock::time_point start,
                                    const char* what) {
    EXPECT_TRUE(test::WaitUntil([&] { return fs::exists(file); }));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("%s ran %lld ms after the launch, with a bus that never answers\n", what,
                static_cast<long long>(took.count()));
    return took;
}

// A user bus that takes the connection and then never answers (its daemon hung) costs the scope's
// limit of 3 s, not sd-bus's own limits of tens of seconds: the program then starts without a
// scope of its own.
TEST_F(ShellLinuxTest, AUserBusThatNeverAnswersDelaysTheStartByTheScopesLimitOnly) {
    const SilentBus bus;
    test::WriteScript(folder_ / "start.sh", "echo \"$$\" > '" + (folder_ / "pid.tmp").string() + "'\nmv '" +
                                                (folder_ / "pid.tmp").string() + "' '" + (folder_ / "pid").string() +
                                                "'\n");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_GT(shell_.Open(0, Wide(folder_ / "start.sh"), kLimitMs), 32);
    // The scope's limit and a loaded machine's slack; sd-bus's own limits are 25 s and more.
    EXPECT_LT(TimeUntil(folder_ / "pid", start, "the program"), std::chrono::seconds(8));
}

// The same for a desktop entry, whose launcher asks the session bus first and would wait for it
// without end: after the same 3 s the entry's command line runs as the launcher runs it, in the
// entry's working folder, with accessibility on.
TEST_F(ShellLinuxTest, ASessionBusThatNeverAnswersDelaysADesktopEntryByTheScopesLimitOnly) {
    const SilentBus bus;
    fs::create_directory(folder_ / "work");
    const fs::path report = folder_ / "report";
    test::WriteScript(folder_ / "start.sh", "{ pwd; echo \"$GNOME_ACCESSIBILITY\"; printf '%s\\n' \"$@\"; } > '" +
                                                report.string() + ".tmp'\nmv '" + report.string() + ".tmp' '" +
                                                report.string() + "'\n");
    const fs::path entry = folder_ / "start.desktop";
    test::WriteFile(
        entry, "[Desktop Entry]\nType=Application\nName=Start it\nIcon=brisal\nPath=" + (folder_ / "work").string() +
                   "\nExec=" + (folder_ / "start.sh").string() + " --from %k %c %i %U 100%%\n");
    const HangGuard guard(std::chrono::seconds(60));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_GT(shell_.Open(0, Wide(entry), kLimitMs), 32);
    EXPECT_LT(TimeUntil(report, start, "the desktop entry"), std::chrono::seconds(8));
    EXPECT_EQ(test::ReadFile(report),
              (folder_ / "work").string() + "\n1\n--from\n" + entry.string() + "\nStart it\n--icon\nbrisal\n100%\n");
}

}  // namespace
}  // namespace brisal
