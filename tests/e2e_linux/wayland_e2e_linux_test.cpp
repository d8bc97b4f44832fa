// The watchdog for real on a Wayland desktop (a headless compositor, its session bus and
// accessibility bus), on the reference compositor with XWayland and on GNOME's: brisal's window is
// a native Wayland client; native Wayland programs are probed over the accessibility bus, hung ones
// terminated and restarted; a Qt program that is not on that bus is told of once and never
// terminated; an X11 program under XWayland keeps its ping. brisal runs with accessibility on, so
// that its caption and labels can be read as a screen reader reads them; the programs its restart
// script starts inherit that.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "e2e_linux_fixture.h"
#include "wayland_stack.h"

namespace brisal::test {

// Names the compositor in the tests' names.
void PrintTo(WaylandStack::Compositor compositor, std::ostream* out) {
    *out << (compositor == WaylandStack::Compositor::Weston ? "weston" : "mutter");
}

namespace {

const std::string kRestartTimer = "Restart timer triggered (20 seconds) ....";
const std::map<std::string, std::string> kAccessible{{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};

using Compositor = WaylandStack::Compositor;

class BrisalWaylandE2e : public BrisalE2e, public testing::WithParamInterface<Compositor> {
  protected:
    static void SetUpTestSuite() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    static void TearDownTestSuite() {
        delete stack_;
        stack_ = nullptr;
        BrisalE2e::TearDownTestSuite();
    }
    // One desktop for the suite, made by its first test. The fixture's X11 view of windows looks
    // at the reference compositor's XWayland; GNOME's runs without one, beside a virtual X screen
    // that stands for it: the session offers X11 too, and brisal must still choose Wayland.
    void SetUp() override {
        if (!stack_) {
            stack_ = new WaylandStack({.xwayland = On() == Compositor::Weston, .compositor = On()});
            if (!stack_->XDisplay().empty()) {
                setenv("DISPLAY", stack_->XDisplay().c_str(), 1);
            } else if (stack_->Ready()) {
                BrisalE2e::SetUpTestSuite();
            }
        }
        if (!stack_->Ready()) {
            FAIL() << "no Wayland desktop for the test: " << stack_->Error();
        }
        BrisalE2e::SetUp();
    }
    virtual Compositor On() const { return GetParam(); }
    void TearDown() override {
        brisal_ = Child();
        BrisalE2e::TearDown();
    }

    // A Wayland session as a desktop starts one: no platform chosen for Qt, the session's type
    // tells. The runtime folder stays the test's own; the compositor's socket is a full path.
    std::map<std::string, std::string> Environment() const override {
        std::map<std::string, std::string> environment = BrisalE2e::Environment();
        const std::string runtime = environment["XDG_RUNTIME_DIR"];
        for (const auto& [variable, value] : stack_->Environment()) {
            environment[variable] = value;
        }
        environment["XDG_RUNTIME_DIR"] = runtime;
        environment.erase("QT_QPA_PLATFORM");
        return environment;
    }
    std::map<std::string, std::string> With(std::map<std::string, std::string> extra) const {
        std::map<std::string, std::string> environment = Environment();
        for (auto& [variable, value] : extra) {
            environment[variable] = std::move(value);
        }
        return environment;
    }

    // Starts the fast brisal and waits until its window shows on the accessibility bus.
    void StartBrisalOnWayland() {
        brisal_ = Child({BRISAL_E2E_PROGRAM}, With(kAccessible), Folder() + "/brisal.out");
        const bool shown = WaitFor([&] { return !WaylandCaption().empty() || !brisal_.Running(); });
        ASSERT_TRUE(shown && brisal_.Running()) << "brisal's window did not show";
    }
    // brisal's window title, read on the accessibility bus.
    std::string WaylandCaption() const {
        const std::vector<std::string> titles = stack_->AccessibleNames(brisal_.Pid());
        const auto caption = std::find_if(titles.begin(), titles.end(), [](const std::string& title) {
            return title.rfind("Brisal", 0) == 0 || title.find("   OK at ") != std::string::npos ||
                   title.find("   down at ") != std::string::npos;
        });
        return caption == titles.end() ? std::string() : *caption;
    }
    bool WaitForWaylandCaption(const std::function<bool(const std::string&)>& condition) {
        const bool came = WaitFor([&] { return condition(WaylandCaption()); });
        if (!came) {
            ADD_FAILURE() << "the caption stayed \"" << WaylandCaption() << "\"";
        }
        return came;
    }
    // The last-check label, which every watch cycle sets.
    std::string LastCheck() const {
        for (const std::string& name : stack_->AccessibleNames(brisal_.Pid(), 3)) {
            if (name.rfind("Last check at ", 0) == 0) {
                return name;
            }
        }
        return {};
    }
    // Waits until the watch cycles have set the last-check label to `count` different times, so
    // at least that many cycles have run.
    bool WaitForCycles(std::size_t count) {
        std::set<std::string> seen;
        return WaitFor(
            [&] {
                if (const std::string label = LastCheck(); !label.empty()) {
                    seen.insert(label);
                }
                return seen.size() >= count;
            },
            static_cast<int>(count) * 2000 + kWaitLimitMs);
    }

    // The log's entries but those telling of a program without a window to probe: a program
    // started while brisal watches may take longer than two of the fast brisal's cycles to join
    // the accessibility bus, and is rightly told of then.
    std::vector<std::string> EntriesBesideNotices() const {
        std::vector<std::string> entries = LogEntries();
        std::erase_if(entries, [](const std::string& entry) {
            return entry.find(" runs without a window that can be probed ") != std::string::npos;
        });
        return entries;
    }

    Child StartProgram(const std::vector<std::string>& command, const std::map<std::string, std::string>& extra) {
        return Child(command, With(extra), Folder() + "/programs.out");
    }
    Child StartDemo(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& extra) {
        std::vector<std::string> command{DemoFolder() + "/torvek"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return StartProgram(command, extra);
    }

    static WaylandStack& Stack() { return *stack_; }
    Child& BrisalOnWayland() { return brisal_; }

  private:
    static inline WaylandStack* stack_ = nullptr;
    Child brisal_;
};

// Every running process of that executable file.
std::vector<pid_t> PidsOf(const std::string& executable) {
    std::vector<pid_t> pids;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        std::error_code error;
        if (name.find_first_not_of("0123456789") == std::string::npos &&
            std::filesystem::read_symlink(entry.path() / "exe", error) == executable) {
            pids.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return pids;
}

TEST_P(BrisalWaylandE2e, BrisalsWindowIsANativeWaylandClient) {
    StartBrisalOnWayland();
    EXPECT_EQ(WaylandCaption(), "Brisal - V" BRISAL_VERSION_TEXT);
    // Shown, and not through XWayland; drawn by the CPU, without loading any OpenGL.
    EXPECT_TRUE(Screen().WindowsOf(BrisalOnWayland().Pid()).empty());
    EXPECT_EQ(OpenGlLibrariesOf(BrisalOnWayland().Pid()), std::set<std::string>{});
    ASSERT_TRUE(WaitForLogEntry(StartEntry()));
}

TEST_P(BrisalWaylandE2e, AHungQtProgramIsTerminatedRestartedAndProbedAgain) {
    StartBrisalOnWayland();
    Child torvek = StartDemo({"--hang-after=4000"}, kAccessible);
    ASSERT_TRUE(WaitForWaylandCaption(Answered));
    ASSERT_TRUE(WaitForWaylandCaption(Down));
    ASSERT_TRUE(torvek.WaitForExit());
    EXPECT_EQ(torvek.ExitStatus(), 128 + SIGKILL);
    ASSERT_TRUE(WaitForLogEntry("Monitoring continues ..."));
    EXPECT_EQ(EntriesBesideNotices(),
              (std::vector<std::string>{StartEntry(), StoppedEntry(torvek.Pid()), kRestartTimer, "Running: " + Script(),
                                        "Restart succeeded", "Monitoring continues ..."}));

    // The one the script started answers on the accessibility bus in turn.
    ASSERT_TRUE(WaitForWaylandCaption(Answered));
    const std::vector<pid_t> running = TorvekPids();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_NE(running[0], torvek.Pid());
    EXPECT_TRUE(Stack().WaitUntilAccessible(running[0], std::chrono::seconds(1)));
}

// A copy of zenity in the test's folder, so that every one started, the restarted one included,
// is found and ended with the test.
TEST_P(BrisalWaylandE2e, AFrozenGtkProgramIsTerminatedAndRestarted) {
    const std::string zenity = DemoFolder() + "/zenity";
    std::filesystem::copy_file("/usr/bin/zenity", zenity);
    const std::string script = DemoFolder() + "/restart-zenity.sh";
    std::ofstream(script) << "#!/bin/sh\nGDK_BACKEND=wayland exec " << zenity << " --info --text=Brisal\n";
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    PlantSettings("zenity", script);
    StartBrisalOnWayland();
    const auto zenityAnswered = [](const std::string& caption) { return caption.rfind("zenity   OK at ", 0) == 0; };
    Child frozen = StartProgram({zenity, "--info", "--text=Brisal"}, {{"GDK_BACKEND", "wayland"}});
    ASSERT_TRUE(WaitForWaylandCaption(zenityAnswered));
    kill(frozen.Pid(), SIGSTOP);
    ASSERT_TRUE(frozen.WaitForExit());
    EXPECT_EQ(frozen.ExitStatus(), 128 + SIGKILL);
    ASSERT_TRUE(WaitForLogEntry("Monitoring continues ..."));
    EXPECT_EQ(EntriesBesideNotices(),
              (std::vector<std::string>{StartEntry(), StoppedEntry(frozen.Pid()), kRestartTimer, "Running: " + script,
                                        "Restart succeeded", "Monitoring continues ..."}));

    // The one the script started is a Wayland client on the accessibility bus, and answers.
    std::vector<pid_t> restarted;
    ASSERT_TRUE(WaitFor([&] { return !(restarted = PidsOf(zenity)).empty(); }));
    ASSERT_EQ(restarted.size(), 1u);
    EXPECT_TRUE(Stack().WaitUntilAccessible(restarted[0], std::chrono::milliseconds(kWaitLimitMs)));
    EXPECT_TRUE(WaitForWaylandCaption(zenityAnswered));
    kill(restarted[0], SIGKILL);
}

// Three of its siblings hang in turn and are terminated at their 15th unanswered probe, so the
// program that answers has been probed at least 45 times.
TEST_P(BrisalWaylandE2e, AnAnsweringProgramIsNeverTerminated) {
    Child answering = StartDemo({"--title=Answering"}, kAccessible);
    ASSERT_TRUE(Stack().WaitUntilAccessible(answering.Pid(), std::chrono::milliseconds(kWaitLimitMs)));
    StartBrisalOnWayland();
    Child first = StartDemo({}, kAccessible);
    std::vector<pid_t> hung{first.Pid()};
    for (int round = 0; round < 3; ++round) {
        const pid_t sibling = hung.back();
        // A program that never showed brisal a window is unknown, not hung: it is frozen only
        // once brisal has had a few cycles to find its window.
        ASSERT_TRUE(Stack().WaitUntilAccessible(sibling, std::chrono::milliseconds(kWaitLimitMs)));
        ASSERT_TRUE(WaitForCycles(3));
        kill(sibling, SIGSTOP);
        ASSERT_TRUE(WaitForLogEntry(StoppedEntry(sibling)));
        pid_t restarted = 0;
        ASSERT_TRUE(WaitFor([&] {
            for (const pid_t pid : TorvekPids()) {
                if (pid != answering.Pid() && std::find(hung.begin(), hung.end(), pid) == hung.end()) {
                    restarted = pid;
                }
            }
            return restarted != 0;
        }));
        hung.push_back(restarted);
    }
    EXPECT_TRUE(answering.Running());
    const std::vector<std::string> entries = LogEntries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), StoppedEntry(answering.Pid())), 0);
}

TEST_P(BrisalWaylandE2e, AQtProgramNotOnTheAccessibilityBusIsToldOfOnceAndNeverTerminated) {
    Child torvek = StartDemo({}, {});
    StartBrisalOnWayland();
    const std::string told =
        "torvek runs without a window that can be probed on this Wayland desktop, so a hang "
        "would go unnoticed. Start it with ACCESSIBILITY_ENABLED=1 and "
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 in its environment, or through the restart action, "
        "to have it watched.";
    ASSERT_TRUE(WaitForLogEntry(told));
    // Fifteen cycles and more: enough for a termination, were it probed and hung.
    kill(torvek.Pid(), SIGSTOP);
    ASSERT_TRUE(WaitForCycles(17));
    EXPECT_TRUE(torvek.Running());
    EXPECT_EQ(LogEntries(), (std::vector<std::string>{StartEntry(), told}));
    kill(torvek.Pid(), SIGCONT);
}

// One suite per compositor, so that each starts its desktop once.
INSTANTIATE_TEST_SUITE_P(Weston,
                         BrisalWaylandE2e,
                         testing::Values(Compositor::Weston),
                         testing::PrintToStringParamName());
INSTANTIATE_TEST_SUITE_P(Mutter,
                         BrisalWaylandE2e,
                         testing::Values(Compositor::Mutter),
                         testing::PrintToStringParamName());

// XWayland is the reference compositor's alone here.
class BrisalXWaylandE2e : public BrisalWaylandE2e {
  protected:
    Compositor On() const override { return Compositor::Weston; }
};

TEST_F(BrisalXWaylandE2e, AnX11ProgramUnderXWaylandKeepsItsPing) {
    StartBrisalOnWayland();
    // Not on the accessibility bus: only its X11 window can answer.
    Child torvek = StartDemo({}, {{"QT_QPA_PLATFORM", "xcb"}});
    ASSERT_TRUE(WaitForWaylandCaption(Answered));
    kill(torvek.Pid(), SIGSTOP);
    ASSERT_TRUE(torvek.WaitForExit());
    ASSERT_TRUE(WaitForLogEntry(StoppedEntry(torvek.Pid())));
}

}  // namespace
}  // namespace brisal::test
