// The watchdog for real on a Wayland desktop (a headless compositor with XWayland, its session bus
// and accessibility bus): brisal's window is a native Wayland client; native Wayland programs are
// probed over the accessibility bus, hung ones terminated and restarted; a Qt program that is not
// on that bus is told of once and never terminated; an X11 program under XWayland keeps its ping.
// brisal runs with accessibility on, so that its caption and labels can be read as a screen reader
// reads them; the programs its restart script starts inherit that.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "e2e_linux_fixture.h"
#include "wayland_stack.h"

namespace brisal::test {
namespace {

const std::string kRestartTimer = "Restart timer triggered (20 seconds) ....";
const std::map<std::string, std::string> kAccessible{{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};

class BrisalWaylandE2e : public BrisalE2e {
  protected:
    // One desktop for the suite. The fixture's X11 view of windows looks at its XWayland.
    static void SetUpTestSuite() {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        stack_ = new WaylandStack({.xwayland = true});
        if (stack_->Ready()) {
            setenv("DISPLAY", stack_->XDisplay().c_str(), 1);
        }
    }
    static void TearDownTestSuite() {
        delete stack_;
        stack_ = nullptr;
    }
    void SetUp() override {
        if (!stack_->Ready()) {
            FAIL() << "no Wayland desktop for the test: " << stack_->Error();
        }
        BrisalE2e::SetUp();
    }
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

TEST_F(BrisalWaylandE2e, BrisalsWindowIsANativeWaylandClient) {
    StartBrisalOnWayland();
    EXPECT_EQ(WaylandCaption(), "Brisal - V" BRISAL_VERSION_TEXT);
    // Shown, and not through XWayland.
    EXPECT_TRUE(Screen().WindowsOf(BrisalOnWayland().Pid()).empty());
    ASSERT_TRUE(WaitForLogEntry(StartEntry()));
}

TEST_F(BrisalWaylandE2e, AHungQtProgramIsTerminatedRestartedAndProbedAgain) {
    StartBrisalOnWayland();
    Child torvek = StartDemo({"--hang-after=4000"}, kAccessible);
    ASSERT_TRUE(WaitForWaylandCaption(Answered));
    ASSERT_TRUE(WaitForWaylandCaption(Down));
    ASSERT_TRUE(torvek.WaitForExit());
    EXPECT_EQ(torvek.ExitStatus(), 128 + SIGKILL);
    ASSERT_TRUE(WaitForLogEntry("Monitoring continues ..."));
    EXPECT_EQ(LogEntries(),
              (std::vector<std::string>{StartEntry(), StoppedEntry(torvek.Pid()), kRestartTimer, "Running: " + Script(),
                                        "Restart succeeded", "Monitoring continues ..."}));

    // The one the script started answers on the accessibility bus in turn.
    ASSERT_TRUE(WaitForWaylandCaption(Answered));
    const std::vector<pid_t> running = TorvekPids();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_NE(running[0], torvek.Pid());
    EXPECT_TRUE(Stack().WaitUntilAccessible(running[0], std::chrono::seconds(1)));
}

TEST_F(BrisalWaylandE2e, AFrozenGtkProgramIsTerminated) {
    PlantSettings("zenity", Script());
    StartBrisalOnWayland();
    Child zenity = StartProgram({"zenity", "--info", "--text=Brisal"}, {{"GDK_BACKEND", "wayland"}});
    ASSERT_TRUE(
        WaitForWaylandCaption([](const std::string& caption) { return caption.rfind("zenity   OK at ", 0) == 0; }));
    kill(zenity.Pid(), SIGSTOP);
    ASSERT_TRUE(zenity.WaitForExit());
    EXPECT_EQ(zenity.ExitStatus(), 128 + SIGKILL);
    ASSERT_TRUE(WaitForLogEntry(StoppedEntry(zenity.Pid())));
}

// Three of its siblings hang in turn and are terminated at their 15th unanswered probe, so the
// program that answers has been probed at least 45 times.
TEST_F(BrisalWaylandE2e, AnAnsweringProgramIsNeverTerminated) {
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

TEST_F(BrisalWaylandE2e, AQtProgramNotOnTheAccessibilityBusIsToldOfOnceAndNeverTerminated) {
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

TEST_F(BrisalWaylandE2e, AnX11ProgramUnderXWaylandKeepsItsPing) {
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
