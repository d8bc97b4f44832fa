// The watch cycle over the real Linux seam: a Qt program on a virtual screen, watched, frozen and
// terminated as Brisal would.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fakes/watch_fixture.h"
#include "programs_linux.h"
#include "support_linux.h"
#include "util/strings.h"
#include "watch/process_system.h"
#include "watch/watch_cycle.h"
#include "wayland_stack.h"

namespace brisal {
namespace {

namespace fs = std::filesystem;
using test::Child;

std::size_t OpenDescriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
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
    WatchServices services{SystemProcesses(),
                           fixture.time,
                           fixture.format,
                           fixture.messages,
                           fixture.version,
                           Timing::DividedBy(100),
                           [&](std::wstring_view message, LogContext context) { fixture.log.Add(message, context); }};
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

}  // namespace
}  // namespace brisal
