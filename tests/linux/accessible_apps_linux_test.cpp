// The accessibility-bus half of the Linux seam against real GTK and Qt programs, as native Wayland
// clients of a headless compositor on a desktop of the tests' own, and beside X11 programs on its
// XWayland.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "probe/accessible_apps_linux.h"
#include "probe/probe_wait_linux.h"
#include "probe/process_system.h"
#include "programs_linux.h"
#include "support_linux.h"
#include "util/scope_guard.h"
#include "wayland_stack.h"

namespace brisal {
namespace {

using test::Child;
using test::FindOnceFound;
using test::kWaitLimit;
using test::WaitUntil;
using Clock = std::chrono::steady_clock;

// A limit that an answering program meets on a loaded machine, and one that a frozen one runs out.
constexpr auto kProbeLimitMs = static_cast<unsigned>(kWaitLimit.count());
constexpr unsigned kShortLimitMs = 300;

std::uint32_t Id(const Child& child) {
    return static_cast<std::uint32_t>(child.Pid());
}

// A GTK dialog as a Wayland client, also where an X server would do.
Child StartZenity() {
    const test::ScopedEnvironment wayland("GDK_BACKEND", "wayland");
    return Child("/usr/bin/zenity", {"--info", "--text=Brisal's test dialog"}, Child::kQuiet);
}

// QtWindow, with Qt's accessibility on or off.
Child StartQtWindow(bool accessible) {
    const test::ScopedEnvironment setting("QT_LINUX_ACCESSIBILITY_ALWAYS_ON",
                                          accessible ? std::optional<std::string>("1") : std::nullopt);
    return Child(BRISAL_QT_WINDOW, {}, Child::kQuiet);
}

// The tests of a suite share one desktop, whose environment is this process's while they run: the
// seam finds its session bus there, and the programs started here their compositor.
template <bool XWayland>
class OnWaylandDesktop : public test::WaylandTest<XWayland> {
  protected:
    void SetUp() override {
        test::WaylandTest<XWayland>::SetUp();
        if (!this->IsSkipped()) {
            this->Stack().ExportEnvironment();
        }
    }

    ProcessSystem& system_ = SystemProcesses();
};

using AccessibleAppsLinux = OnWaylandDesktop<false>;
using AccessibleAppsBesideX11Linux = OnWaylandDesktop<true>;

TEST_F(AccessibleAppsLinux, AGtkProgramAnswersUntilFrozenAndALateAnswerNeverCounts) {
    Child zenity = StartZenity();
    const WindowHandle application = FindOnceFound(Id(zenity));
    ASSERT_TRUE(IsAccessibleHandle(application)) << std::hex << application;
    EXPECT_NE(application & 0xFFFFFFFFu, 0u) << "its number shows in the table";
    EXPECT_EQ(system_.WindowProcessId(application), Id(zenity));
    EXPECT_TRUE(system_.ProbeWindow(application, kProbeLimitMs));

    ASSERT_TRUE(test::Freeze(zenity.Pid()));
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(system_.ProbeWindow(application, kShortLimitMs));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kShortLimitMs));
    EXPECT_EQ(system_.GetLastError(), kErrorTimeout);
    // Frozen, it stays found: its window is known from its last answer.
    EXPECT_EQ(system_.FindProcessWindows(std::vector<std::uint32_t>{Id(zenity)}).front(), application);

    // Thawed, it answers the unanswered probe late; a client of the test's own sees it answer
    // after that. Frozen again, the late answer is on its way or already here, and is no answer
    // to the next probe.
    ASSERT_EQ(kill(zenity.Pid(), SIGCONT), 0);
    test::AccessibleClient client(Stack().AccessibilityBus());
    ASSERT_TRUE(client.Attach(zenity.Pid()));
    ASSERT_TRUE(client.ReadChildCount());
    ASSERT_TRUE(test::Freeze(zenity.Pid()));
    EXPECT_FALSE(system_.ProbeWindow(application, kShortLimitMs));

    ASSERT_EQ(kill(zenity.Pid(), SIGCONT), 0);
    EXPECT_TRUE(system_.ProbeWindow(application, kProbeLimitMs));
}

// A wait of the program's own: it counts the waits asked of it, and abandons them when told to.
class RecordingWait final : public ProbeWait {
  public:
    WaitOutcome Wait(int fd, short events, Deadline deadline) override {
        ++waits;
        if (abandon) {
            return WaitOutcome::Abandoned;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd wanted{fd, events, 0};
        return poll(&wanted, 1, left > 0 ? static_cast<int>(left) : 0) != 0 ? WaitOutcome::Ready
                                                                            : WaitOutcome::TimedOut;
    }

    int waits = 0;
    bool abandon = false;
};

TEST_F(AccessibleAppsLinux, AProbeWaitsThroughTheProgramsWaitAndGivesUpWithIt) {
    Child zenity = StartZenity();
    const WindowHandle application = FindOnceFound(Id(zenity));
    ASSERT_TRUE(IsAccessibleHandle(application));
    RecordingWait wait;
    SetProbeWait(&wait);
    const ScopeGuard restore([] { SetProbeWait(nullptr); });
    ASSERT_TRUE(test::Freeze(zenity.Pid()));

    EXPECT_FALSE(system_.ProbeWindow(application, kShortLimitMs));
    EXPECT_GT(wait.waits, 0);
    wait.abandon = true;
    const Clock::time_point start = Clock::now();
    EXPECT_THROW(system_.ProbeWindow(application, kProbeLimitMs), ProbeAbandoned);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kProbeLimitMs / 2));

    wait.abandon = false;
    ASSERT_EQ(kill(zenity.Pid(), SIGCONT), 0);
    EXPECT_TRUE(system_.ProbeWindow(application, kProbeLimitMs));
}

TEST_F(AccessibleAppsLinux, AQtProgramIsFoundOnlyWithItsAccessibilityOn) {
    Child on = StartQtWindow(true);
    Child off = StartQtWindow(false);
    Child windowless("/bin/sleep", {"600"});
    // The one that is on and the one that is off started together.
    const std::vector<WindowHandle> found =
        FindOnceFound({Id(on), Id(off), Id(windowless), 0}, {true, false, false, false});
    ASSERT_TRUE(IsAccessibleHandle(found[0])) << std::hex << found[0];
    EXPECT_EQ(found[1], 0u) << "accessibility off";
    EXPECT_EQ(found[2], 0u) << "not on the bus";
    EXPECT_EQ(found[3], 0u) << "process id 0";
    EXPECT_EQ(system_.WindowProcessId(found[0]), Id(on));
    EXPECT_TRUE(system_.ProbeWindow(found[0], kProbeLimitMs));

    ASSERT_TRUE(test::Freeze(on.Pid()));
    EXPECT_FALSE(system_.ProbeWindow(found[0], kShortLimitMs));
    ASSERT_EQ(kill(on.Pid(), SIGCONT), 0);
    EXPECT_TRUE(system_.ProbeWindow(found[0], kProbeLimitMs));
}

TEST_F(AccessibleAppsLinux, OnlyTheOwnerOfAnApplicationFindsIt) {
    Child zenity = StartZenity();
    Child other("/bin/sleep", {"600"});
    const WindowHandle application = FindOnceFound(Id(zenity));
    ASSERT_TRUE(IsAccessibleHandle(application));
    const std::vector<WindowHandle> found =
        system_.FindProcessWindows(std::vector<std::uint32_t>{Id(other), Id(zenity), Id(zenity)});
    EXPECT_EQ(found, (std::vector<WindowHandle>{0, application, application}));
    EXPECT_EQ(system_.WindowProcessId(application), Id(zenity));

    // A number of no application, and an X11 window's number, name none here.
    EXPECT_EQ(system_.WindowProcessId(kAccessibleHandleBit | 0xFFFFFFF0u), 0u);
    EXPECT_EQ(system_.GetLastError(), kErrorInvalidWindowHandle);
    EXPECT_FALSE(system_.ProbeWindow(kAccessibleHandleBit | 0xFFFFFFF0u, kProbeLimitMs));
    EXPECT_EQ(system_.GetLastError(), kErrorInvalidWindowHandle);
}

TEST_F(AccessibleAppsLinux, AnApplicationThatHasGoneHasNoOwnerAndNoAnswer) {
    Child zenity = StartZenity();
    const WindowHandle application = FindOnceFound(Id(zenity));
    ASSERT_TRUE(IsAccessibleHandle(application));
    zenity.Kill();

    EXPECT_TRUE(WaitUntil([&] { return system_.WindowProcessId(application) == 0; }, kWaitLimit));
    EXPECT_EQ(system_.GetLastError(), kErrorInvalidWindowHandle);
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(system_.ProbeWindow(application, kProbeLimitMs));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kProbeLimitMs / 2)) << "known gone, not waited for";
    EXPECT_EQ(system_.FindProcessWindows(std::vector<std::uint32_t>{Id(zenity)}).front(), 0u);
}

// XWayland's programs keep the X11 ping; the bus serves the rest.
TEST_F(AccessibleAppsBesideX11Linux, AProgramWithAnX11WindowIsPingedThere) {
    Child wayland = StartZenity();
    const test::ScopedEnvironment x11("QT_QPA_PLATFORM", "xcb");
    Child onX11 = StartQtWindow(true);
    ASSERT_TRUE(Stack().WaitUntilAccessible(onX11.Pid(), kWaitLimit)) << "on the bus as well";

    // Its X11 window may be managed a moment after it joined the bus, and until then only the bus
    // can serve it: wait for the window, which must then be the one found.
    std::vector<WindowHandle> found;
    ASSERT_TRUE(WaitUntil(
        [&] {
            found = system_.FindProcessWindows(std::vector<std::uint32_t>{Id(onX11), Id(wayland)});
            return found[0] != 0 && !IsAccessibleHandle(found[0]) && found[1] != 0;
        },
        kWaitLimit))
        << std::hex << found[0] << " " << found[1];
    EXPECT_TRUE(IsAccessibleHandle(found[1])) << std::hex << found[1];
    EXPECT_EQ(system_.WindowProcessId(found[0]), Id(onX11));
    EXPECT_TRUE(system_.ProbeWindow(found[0], kProbeLimitMs));
    EXPECT_TRUE(system_.ProbeWindow(found[1], kProbeLimitMs));
}

// The seam keeps one connection: it leaves a bus that has gone and finds the next one.
TEST(AccessibilityBusLinux, FollowsTheBusOfTheSession) {
    WindowHandle first = 0;
    {
        test::WaylandStack stack({});
        ASSERT_TRUE(stack.Ready()) << stack.Error();
        stack.ExportEnvironment();
        Child zenity = StartZenity();
        first = FindOnceFound(Id(zenity));
        ASSERT_TRUE(IsAccessibleHandle(first));
    }
    test::WaylandStack stack({});
    ASSERT_TRUE(stack.Ready()) << stack.Error();
    stack.ExportEnvironment();
    Child zenity = StartZenity();
    const WindowHandle second = FindOnceFound(Id(zenity));
    ASSERT_TRUE(IsAccessibleHandle(second));
    EXPECT_NE(second, first) << "a handle of the bus that has gone names nothing on the next";
    EXPECT_EQ(SystemProcesses().WindowProcessId(first), 0u);
    EXPECT_EQ(SystemProcesses().WindowProcessId(second), Id(zenity));
    EXPECT_TRUE(SystemProcesses().ProbeWindow(second, kProbeLimitMs));
}

}  // namespace
}  // namespace brisal
