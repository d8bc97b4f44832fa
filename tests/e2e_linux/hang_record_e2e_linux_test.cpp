// Records of hung programs for real: with HangDumps set, a frozen program's threads and stacks are
// written beside the log before it is terminated and started again; one whose stacks the kernel
// will not show still gets the kernel's view of its threads; one that cannot be read in time is
// given up at the limit; an end while a record is written leaves nothing behind; a records folder
// that is a link is refused; and a record is its user's alone and asks no server for anything.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "e2e_linux_fixture.h"

namespace fs = std::filesystem;

namespace brisal::test {
namespace {

class HangRecordE2e : public BrisalE2e {
  protected:
    void TurnRecordsOn() { std::ofstream(SettingsPath(), std::ios::app) << "HangDumps=1\n"; }

    std::string DumpFolder() const {
        const std::string log = LogPath();
        return log.substr(0, log.size() - 4) + "-dumps";
    }

    // The path the entry before the termination's names; empty when there is no such entry.
    std::string RecordPath(pid_t pid) {
        const std::string written = "Hang record of " + std::to_string(pid) + " written to ";
        const std::vector<std::string> entries = LogEntries();
        for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
            if (entries[i].rfind(written, 0) == 0) {
                EXPECT_EQ(entries[i + 1], StoppedEntry(pid));
                return entries[i].substr(written.size());
            }
        }
        ADD_FAILURE() << "no record entry in\n" << LogText();
        return {};
    }

    static bool HasLine(const std::string& text, const std::string& pattern) {
        return std::regex_search(text, std::regex(pattern, std::regex::multiline));
    }

    // A bare window under the demo's name whose program is stuck in the kernel once it shows: the
    // unwinder's attach to it waits until it ends, so its record takes as long as brisal lets it.
    Child StartStuckProgram() {
        fs::remove(DemoFolder() + "/torvek");
        fs::copy_file(BRISAL_E2E_XCB_WINDOW, DemoFolder() + "/torvek");
        const std::string output = Folder() + "/stuck.out";
        Child stuck({DemoFolder() + "/torvek", "--stuck"}, Environment(), output);
        EXPECT_TRUE(WaitFor([&] { return !ReadText(output).empty(); })) << "its window did not show";
        return stuck;
    }

    // The same bare window, stopped by a signal once it shows: it answers no probe.
    Child StartFrozenProgram() {
        fs::remove(DemoFolder() + "/torvek");
        fs::copy_file(BRISAL_E2E_XCB_WINDOW, DemoFolder() + "/torvek");
        const std::string output = Folder() + "/frozen.out";
        Child frozen({DemoFolder() + "/torvek"}, Environment(), output);
        EXPECT_TRUE(WaitFor([&] { return !ReadText(output).empty(); })) << "its window did not show";
        EXPECT_EQ(kill(frozen.Pid(), SIGSTOP), 0);
        return frozen;
    }

    // The files in the records' folder.
    std::vector<std::string> RecordFiles() const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(DumpFolder(), error)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // Brisal told to end while it writes the record of a stuck program: it ends well before the
    // record's limit, removes the record's file, writes nothing after the stop entry, and leaves
    // the program running.
    void ExpectAnEndWhileRecordingToLeaveNothing(const std::function<void()>& end) {
        TurnRecordsOn();
        Child stuck = StartStuckProgram();
        StartBrisal();
        ASSERT_TRUE(WaitFor([&] { return RecordFiles().size() == 1; })) << "no record was begun";
        const auto told = std::chrono::steady_clock::now();
        end();
        ASSERT_TRUE(Brisal().WaitForExit());
        EXPECT_LT(std::chrono::steady_clock::now() - told, kRecordLimit / 2) << "brisal waited for the record";
        EXPECT_EQ(Brisal().ExitStatus(), 0);
        EXPECT_EQ(RecordFiles(), std::vector<std::string>{}) << "the record's file was left";
        EXPECT_EQ(LogEntries(), (std::vector<std::string>{StartEntry(), StopEntry()}));
        EXPECT_TRUE(stuck.Running()) << "the program was terminated after the end";
    }

    // How long writing a record may take, in every build.
    static constexpr auto kRecordLimit = std::chrono::seconds(10);
};

TEST_F(HangRecordE2e, AFrozenGtkProgramIsRecordedTerminatedAndStartedAgain) {
    PlantSettings("zenity", Script());
    TurnRecordsOn();
    std::map<std::string, std::string> environment = Environment();
    environment["GDK_BACKEND"] = "x11";
    environment["NO_AT_BRIDGE"] = "1";
    Child zenity({"zenity", "--info", "--text=Brisal"}, environment, Folder() + "/zenity.out");
    ASSERT_TRUE(WaitFor([&] { return !Screen().WindowsOf(zenity.Pid()).empty(); }))
        << ReadText(Folder() + "/zenity.out");
    StartBrisal();
    ASSERT_TRUE(WaitForCaption([](const std::string& caption) { return caption.rfind("zenity   OK at ", 0) == 0; }));

    ASSERT_EQ(kill(zenity.Pid(), SIGSTOP), 0);
    ASSERT_TRUE(zenity.WaitForExit());
    EXPECT_EQ(zenity.ExitStatus(), 128 + SIGKILL);
    ASSERT_TRUE(WaitForLogEntry("Restart succeeded"));

    const std::string path = RecordPath(zenity.Pid());
    const std::string name = fs::path(path).filename().string();
    EXPECT_EQ(fs::path(path).parent_path().string(), DumpFolder());
    EXPECT_TRUE(std::regex_match(name, std::regex("zenity-" + std::to_string(zenity.Pid()) + "-\\d{8}-\\d{6}\\.txt")))
        << name;
    const std::string record = ReadText(path);
    EXPECT_TRUE(HasLine(record, "^Executable: /usr/bin/zenity$")) << record;
    EXPECT_TRUE(HasLine(record, "^Thread " + std::to_string(zenity.Pid()) + " \"zenity\" \\(main thread\\)$"))
        << record;
    EXPECT_TRUE(HasLine(record, "^  State: T \\(stopped by a signal\\)$")) << record;
    // Stopped where a GTK program idles: its main loop's poll, in the C library, called by GLib.
    EXPECT_TRUE(HasLine(record, "^  #0 +0x[0-9a-f]+  libc\\.so\\.6  \\w*poll\\+0x[0-9a-f]+")) << record;
    EXPECT_TRUE(HasLine(record, "^  #\\d+ +0x[0-9a-f]+  libglib-2\\.0\\.so[.0-9]*  g_main_")) << record;
    EXPECT_FALSE(HasLine(record, "^Stacks? not read")) << record;
}

// A program that brisal started itself is its child, which brisal reaps: the stops of the unwind
// must reach the unwinder all the same.
TEST_F(HangRecordE2e, AProgramBrisalStartedIsRecordedWithItsStacks) {
    // A copy under a name of its own, since other zenity processes may run on the machine, marked
    // by its text, so that the test finds and ends every one that brisal started.
    const std::string name = "zenity-" + std::to_string(getpid());
    fs::copy_file("/usr/bin/zenity", DemoFolder() + "/" + name);
    const std::string text = "--text=Started by brisal in " + Folder();
    const std::string script = DemoFolder() + "/start-zenity.sh";
    std::ofstream(script) << "#!/bin/sh\nGDK_BACKEND=x11 NO_AT_BRIDGE=1 exec \"$(dirname \"$0\")/" << name
                          << "\" --info '" << text << "'\n";
    fs::permissions(script, fs::perms::owner_all, fs::perm_options::add);
    PlantSettings(name, script);
    TurnRecordsOn();
    std::ofstream(SettingsPath(), std::ios::app) << "RestartWhenGone=1\n";
    const auto started = [&] {
        std::vector<pid_t> pids;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            if (ReadText(entry.path().string() + "/cmdline").find(text) != std::string::npos) {
                pids.push_back(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
            }
        }
        return pids;
    };
    StartBrisal();
    ASSERT_TRUE(WaitForCaption([&](const std::string& caption) { return caption.rfind(name + "   OK at ", 0) == 0; }));
    const std::vector<pid_t> first = started();
    ASSERT_EQ(first.size(), 1u);

    ASSERT_EQ(kill(first[0], SIGSTOP), 0);
    const bool terminated = WaitForLogEntry(StoppedEntry(first[0]));
    Brisal() = Child();
    for (const pid_t pid : started()) {
        kill(pid, SIGKILL);
    }
    ASSERT_TRUE(terminated);
    const std::string record = ReadText(RecordPath(first[0]));
    EXPECT_TRUE(HasLine(record, "^  #0 +0x[0-9a-f]+  libc\\.so\\.6  \\w*poll\\+0x[0-9a-f]+")) << record;
}

TEST_F(HangRecordE2e, StacksTheKernelWillNotShowLeaveTheThreadsAndTheReason) {
    TurnRecordsOn();
    Child torvek = StartTorvek();
    ASSERT_NE(TorvekWindow(torvek.Pid()), 0u);
    StartBrisal();
    ASSERT_TRUE(WaitForCaption(Answered));

    // Stopped, then traced by a process of the test's: the kernel lets a process have one tracer,
    // so brisal's attach is refused. The tracer waits for the end of its tracee and lets it go.
    ASSERT_EQ(kill(torvek.Pid(), SIGSTOP), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t tracer = fork();
    ASSERT_GE(tracer, 0);
    if (tracer == 0) {
        const char result = ptrace(PTRACE_SEIZE, torvek.Pid(), nullptr, nullptr) == 0 ? '1' : '0';
        [[maybe_unused]] const ssize_t told = write(ready[1], &result, 1);
        int status = 0;
        while (waitpid(torvek.Pid(), &status, __WALL) == torvek.Pid() && !WIFEXITED(status) && !WIFSIGNALED(status)) {
        }
        _exit(0);
    }
    close(ready[1]);
    char result = '0';
    ASSERT_EQ(read(ready[0], &result, 1), 1);
    close(ready[0]);
    ASSERT_EQ(result, '1') << "the test could not trace the demo";

    ASSERT_TRUE(torvek.WaitForExit());
    int tracerStatus = 0;
    EXPECT_EQ(waitpid(tracer, &tracerStatus, 0), tracer);
    ASSERT_TRUE(WaitForLogEntry("Restart succeeded"));

    const std::string record = ReadText(RecordPath(torvek.Pid()));
    EXPECT_TRUE(HasLine(record, "^Stacks not read: process " + std::to_string(torvek.Pid()) + " is traced by process " +
                                    std::to_string(tracer) + " already"))
        << record;
    EXPECT_TRUE(HasLine(record, "^Thread " + std::to_string(torvek.Pid()) + " \"torvek\" \\(main thread\\)$"))
        << record;
    EXPECT_TRUE(HasLine(record, "^  State: [Tt] ")) << record;
    EXPECT_TRUE(HasLine(record, "^  Wait channel: ")) << record;
    EXPECT_FALSE(HasLine(record, "^  #0 ")) << record;
}

// A record that cannot be read in time is given up at its limit, which no build shortens: its file
// is removed, its entry tells why, and the termination follows as ever.
TEST_F(HangRecordE2e, ARecordNotReadInTimeIsGivenUpAtItsLimitAndTheProgramTerminated) {
    TurnRecordsOn();
    Child stuck = StartStuckProgram();
    StartBrisal();
    ASSERT_TRUE(WaitFor([&] { return RecordFiles().size() == 1; })) << "no record was begun";
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitForLogEntry(StoppedEntry(stuck.Pid())));
    const auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_GT(took, kRecordLimit - std::chrono::milliseconds(500));
    EXPECT_LT(took, kRecordLimit + std::chrono::seconds(5));
    ASSERT_TRUE(stuck.WaitForExit());
    EXPECT_EQ(stuck.ExitStatus(), 128 + SIGKILL);
    EXPECT_EQ(RecordFiles(), std::vector<std::string>{}) << "the record's file was left";
    const std::vector<std::string> entries = LogEntries();
    const auto stopped = std::find(entries.begin(), entries.end(), StoppedEntry(stuck.Pid()));
    ASSERT_NE(stopped, entries.begin());
    EXPECT_EQ(stopped[-1].rfind("Hang record of " + std::to_string(stuck.Pid()) + " not written: ", 0), 0u)
        << stopped[-1];
}

// A records folder that is a link (made by whoever could write beside the log) is refused: nothing is
// written where it points, and the termination goes on.
TEST_F(HangRecordE2e, ARecordsFolderThatIsALinkIsRefusedAndNothingIsWrittenThroughIt) {
    TurnRecordsOn();
    const std::string elsewhere = Folder() + "/elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directories(fs::path(DumpFolder()).parent_path());
    fs::create_directory_symlink(elsewhere, DumpFolder());
    Child frozen = StartFrozenProgram();
    StartBrisal();
    ASSERT_TRUE(WaitForLogEntry(StoppedEntry(frozen.Pid())));
    const std::vector<std::string> entries = LogEntries();
    const auto stopped = std::find(entries.begin(), entries.end(), StoppedEntry(frozen.Pid()));
    ASSERT_NE(stopped, entries.begin());
    EXPECT_EQ(stopped[-1],
              "Hang record of " + std::to_string(frozen.Pid()) + " not written: Too many levels of symbolic links");
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "a record was written through the link";
}

// A listening socket on the loopback, where a debug information server would answer.
class Listener {
  public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 16) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~Listener() { close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int Port() const { return port_; }
    // Whether anyone has connected.
    bool Contacted() const {
        pollfd waiting{fd_, POLLIN, 0};
        return poll(&waiting, 1, 0) > 0;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// Brisal runs where DEBUGINFOD_URLS names a server, as many desktops set it for every login.
class HangRecordOfflineE2e : public HangRecordE2e {
  protected:
    std::map<std::string, std::string> Environment() const override {
        std::map<std::string, std::string> environment = HangRecordE2e::Environment();
        environment["DEBUGINFOD_URLS"] = "http://127.0.0.1:" + std::to_string(server_.Port());
        return environment;
    }

    Listener server_;
};

// The record holds the program's command line and addresses that undo its address randomisation:
// it is readable by its user alone, in a folder of the user's alone. It sends nothing anywhere.
TEST_F(HangRecordOfflineE2e, ARecordIsItsUsersAloneAndAsksNoDebugInformationServer) {
    ASSERT_NE(server_.Port(), 0);
    TurnRecordsOn();
    Child frozen = StartFrozenProgram();
    StartBrisal();
    ASSERT_TRUE(WaitForLogEntry(StoppedEntry(frozen.Pid())));
    const std::string path = RecordPath(frozen.Pid());
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(DumpFolder()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(server_.Contacted()) << "the record asked the debug information server";
}

TEST_F(HangRecordE2e, ASignalWhileTheRecordIsWrittenLeavesNothingBehind) {
    ExpectAnEndWhileRecordingToLeaveNothing([&] { ASSERT_EQ(kill(Brisal().Pid(), SIGTERM), 0); });
}

TEST_F(HangRecordE2e, YesWhileTheRecordIsWrittenLeavesNothingBehind) {
    ExpectAnEndWhileRecordingToLeaveNothing([&] {
        Screen().RequestClose(Window());
        const std::uint32_t box = WaitForBox(kConfirmCaption);
        ASSERT_NE(box, 0u) << "no question while the record was written";
        Screen().PressKeys(box, "y");
    });
}

}  // namespace
}  // namespace brisal::test
