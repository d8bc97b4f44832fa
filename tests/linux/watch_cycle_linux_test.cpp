// The watch cycle over the real Linux seam: a Qt program on a virtual screen, watched, frozen and
// terminated as Brisal would.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/watch_fixture.h"
#include "probe/accessible_apps_linux.h"
#include "probe/probe_wait_linux.h"
#include "probe/process_system.h"
#include "programs_linux.h"
#include "support_linux.h"
#include "util/scope_guard.h"
#include "util/strings.h"
#include "watch/watch_cycle.h"
#include "wayland_stack.h"

namespace brisal {
namespace {

namespace fs = std::filesystem;
using test::Child;

std::size_t OpenDescriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The real processes and windows, with the fixture's clock, texts and log.
WatchServices RealServices(test::WatchFixture& fixture, Timing timing) {
    return {SystemProcesses(),
            fixture.time,
            fixture.format,
            fixture.messages,
            fixture.version,
            timing,
            [&fixture](std::wstring_view message, LogContext context) { fixture.log.Add(message, context); }};
}

// Watches a Qt program, started on whatever display the environment names, through its answer,
// its freezing and its termination at the fifteenth unanswered probe.
void WatchUntilTerminated() {
    // A name of its own, so that no other test's program matches.
    const test::TempFolder folder;
    const fs::path program = folder / ("brisal-watched-" + std::to_string(getpid()));
    fs::copy_file(BRISAL_QT_WINDOW, program);
    Child watched(program.string(), {}, Child::kQuiet);
    const auto pid = static_cast<std::uint32_t>(watched.Pid());
    WindowHandle window = 0;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            window = SystemProcesses().FindProcessWindows(std::vector<std::uint32_t>{pid}).front();
            return window != 0;
        },
        test::kWaitLimit));

    test::WatchFixture fixture;
    fixture.processName.SetText(FromUtf8(program.filename().string()));
    WatchServices services = RealServices(fixture, Timing::DividedBy(100));
    const std::wstring name = fixture.processName.Text();
    const std::size_t descriptors = OpenDescriptors();

    // Answered within a generous limit, then frozen: each probe waits the short limit of a fast build.
    const unsigned shortLimitMs = services.timing.probeLimitMs;
    services.timing.probeLimitMs = static_cast<unsigned>(test::kWaitLimit.count());
    RunWatchCycle(fixture.window, services);
    EXPECT_EQ(fixture.Row(1), (std::vector<std::wstring>{name, std::to_wstring(pid),
                                                         Hex8(static_cast<std::uint32_t>(window)), L"Running", L"0"}));
    services.timing.probeLimitMs = shortLimitMs;
    ASSERT_TRUE(test::Freeze(watched.Pid()));
    for (int stalled = 1; stalled < kStallLimit; ++stalled) {
        RunWatchCycle(fixture.window, services);
        SCOPED_TRACE(testing::PrintToString(fixture.Row(1)) + testing::PrintToString(fixture.Row(2)) +
                     testing::PrintToString(fixture.Row(3)));
        EXPECT_EQ(fixture.grid.Cell(kColStatus, 1), L"Not responding");
        ASSERT_EQ(fixture.grid.Cell(kColStalled, 1), std::to_wstring(stalled));
    }
    fixture.log.Clear();
    RunWatchCycle(fixture.window, services);

    EXPECT_EQ(fixture.log.entries,
              (std::vector<std::wstring>{std::to_wstring(pid) + L" has stopped responding, terminating process.",
                                         L"Restart timer triggered (20 seconds) ...."}));
    EXPECT_EQ(fixture.grid.Cell(kColStalled, 1), L"0");
    EXPECT_TRUE(fixture.timerRestart.Enabled());
    const std::optional<int> status = watched.Reap();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << "status " << *status;
    EXPECT_EQ(OpenDescriptors(), descriptors) << "every pidfd is closed";
}

TEST(WatchCycleLinux, TerminatesAFrozenProgramAtItsFifteenthUnansweredProbe) {
    const test::VirtualScreen screen;
    ASSERT_TRUE(screen.Ready()) << screen.Error();
    WatchUntilTerminated();
}

// A native Wayland program is probed over the accessibility bus, and the cycle reads the same.
TEST(WatchCycleLinux, TerminatesAFrozenWaylandProgramAtItsFifteenthUnansweredProbe) {
    test::WaylandStack stack({});
    ASSERT_TRUE(stack.Ready()) << stack.Error();
    stack.ExportEnvironment();
    const test::ScopedEnvironment accessible("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    WatchUntilTerminated();
}

// The accessibility bus's own daemon: the child of the bus launcher that this test process started.
pid_t AccessibilityBusDaemon() {
    const auto field = [](pid_t pid, int index) {
        std::istringstream stat(test::ReadFile("/proc/" + std::to_string(pid) + "/stat"));
        std::string text;
        std::getline(stat, text);
        // The name, in parentheses, may hold blanks; the fields after it are counted from its end.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) {
            return std::string();
        }
        std::istringstream rest(text.substr(close + 2));
        std::string value;
        for (int i = 0; i <= index && rest >> value; ++i) {
        }
        return value;
    };
    const auto name = [](pid_t pid) {
        std::string comm = test::ReadFile("/proc/" + std::to_string(pid) + "/comm");
        return comm.substr(0, comm.find('\n'));
    };
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string number = entry.path().filename().string();
        if (number.find_first_not_of("0123456789") != std::string::npos || name(std::stoi(number)) != "dbus-daemon") {
            continue;
        }
        const pid_t daemon = std::stoi(number);
        const std::string launcher = field(daemon, 1);
        if (!launcher.empty() && name(std::stoi(launcher)) == "at-spi-bus-laun" &&
            field(std::stoi(launcher), 1) == std::to_string(getpid())) {
            return daemon;
        }
    }
    return 0;
}

// Ends the process at the probe's first wait (the search's waits are much shorter), then waits as
// the plain poll does.
class ProbeKiller final : public ProbeWait {
  public:
    explicit ProbeKiller(pid_t victim) : victim_(victim) {}
    WaitOutcome Wait(int fd, short events, Deadline deadline) override {
        if (!killed && deadline - std::chrono::steady_clock::now() > std::chrono::seconds(5)) {
            killed = kill(victim_, SIGKILL) == 0;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd wanted{fd, events, 0};
        return poll(&wanted, 1, left > 0 ? static_cast<int>(left) : 0) != 0 ? WaitOutcome::Ready
                                                                            : WaitOutcome::TimedOut;
    }

    bool killed = false;

  private:
    pid_t victim_;
};

// A bus that breaks in the middle of a probe says nothing about the program: its row is skipped
// for the cycle, as for a window that went away, not counted a stall, and the probe ends with the
// bus rather than at its limit.
TEST(WatchCycleLinux, ABusWhoseDaemonEndsDuringAProbeCountsNoStall) {
    test::WaylandStack stack({});
    ASSERT_TRUE(stack.Ready()) << stack.Error();
    stack.ExportEnvironment();
    const pid_t daemon = AccessibilityBusDaemon();
    ASSERT_NE(daemon, 0) << "the accessibility bus's daemon is not the launcher's child";

    const test::TempFolder folder;
    const fs::path program = folder / ("brisal-watched-" + std::to_string(getpid()));
    fs::copy_file(BRISAL_QT_WINDOW, program);
    const test::ScopedEnvironment accessible("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    Child watched(program.string(), {}, Child::kQuiet);
    const auto pid = static_cast<std::uint32_t>(watched.Pid());
    ASSERT_TRUE(IsAccessibleHandle(test::FindOnceFound(pid)));

    test::WatchFixture fixture;
    fixture.processName.SetText(FromUtf8(program.filename().string()));
    WatchServices services = RealServices(fixture, Timing::DividedBy(1));
    ASSERT_TRUE(test::Freeze(watched.Pid()));
    ProbeKiller wait(daemon);
    SetProbeWait(&wait);
    const ScopeGuard restore([] { SetProbeWait(nullptr); });
    const auto start = std::chrono::steady_clock::now();
    RunWatchCycle(fixture.window, services);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(wait.killed) << "no probe waited";

    EXPECT_EQ(fixture.grid.Cell(kColPid, 1), std::to_wstring(pid));
    EXPECT_EQ(fixture.grid.Cell(kColStatus, 1), L"");
    EXPECT_EQ(fixture.grid.Cell(kColStalled, 1), L"");
    EXPECT_LT(took, std::chrono::milliseconds(services.timing.probeLimitMs / 2)) << "waited out the probe's limit";
    kill(watched.Pid(), SIGCONT);
}

}  // namespace
}  // namespace brisal
