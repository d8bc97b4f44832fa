// The window half of the Linux seam against real X11 programs, on virtual screens that each test
// starts itself, with no window manager and under openbox.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "probe/probe_wait_linux.h"
#include "probe/process_system.h"
#include "probe/x11_windows_linux.h"
#include "programs_linux.h"
#include "support_linux.h"
#include "util/scope_guard.h"

namespace brisal {
namespace test {

// Names the parameter in the test's name as it is printed.
void PrintTo(WindowManager manager, std::ostream* out) {
    *out << (manager == WindowManager::None ? "no window manager" : "openbox");
}

}  // namespace test

namespace {

using test::Child;
using test::FindOnceFound;
using test::kWaitLimit;
using test::VirtualScreen;
using test::WaitUntil;
using test::WindowManager;
using Clock = std::chrono::steady_clock;

// A limit that an answering program meets on a loaded machine.
constexpr auto kProbeLimitMs = static_cast<unsigned>(kWaitLimit.count());
// How long the seam waits for a server that does not answer a search or an owner check.
constexpr auto kSearchLimit = std::chrono::milliseconds(2000);
// What a call that waits for nothing may take on a loaded machine: well short of the search's limit,
// so that a call that waits that limit again is told from one that does not.
constexpr auto kNoWait = std::chrono::milliseconds(700);
// What a wait of its limit may take beyond it on a loaded machine.
constexpr auto kLate = std::chrono::milliseconds(3000);
constexpr std::uint32_t kNormalState = 1;
constexpr std::uint32_t kIconicState = 3;

std::uint32_t Id(const Child& child) {
    return static_cast<std::uint32_t>(child.Pid());
}

// XcbWindow started with the options, and the ids of its window and its leader (0 when none).
struct XcbWindow {
    explicit XcbWindow(const std::vector<std::string>& options)
        : child(BRISAL_XCB_WINDOW, options, Child::kCaptureOutput) {
        if (const std::optional<std::string> line = child.ReadLine()) {
            std::istringstream(*line) >> window >> leader;
        }
    }
    Child child;
    std::uint32_t window = 0;
    std::uint32_t leader = 0;
};

// Has the server close the connection of the client that made the window.
void KillClientOf(std::uint32_t window) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection), 0);
    xcb_kill_client(connection, window);
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
}

Child StartQtWindow(const std::vector<std::string>& options = {}) {
    return Child(BRISAL_QT_WINDOW, options, Child::kQuiet);
}

class X11WindowsLinux : public ::testing::TestWithParam<WindowManager> {
  protected:
    void SetUp() override {
        screen_ = std::make_unique<VirtualScreen>(GetParam());
        ASSERT_TRUE(screen_->Ready()) << screen_->Error();
    }
    bool Managed() const { return GetParam() == WindowManager::Openbox; }

    // Shown as the program would be found if it answered pings: mapped, and managed when a window
    // manager runs.
    bool Shown(std::uint32_t window) const {
        const VirtualScreen::WindowView view = screen_->LookAt(window);
        return view.viewable && (!Managed() || view.wmState == kNormalState);
    }

    std::unique_ptr<VirtualScreen> screen_;
    ProcessSystem& system_ = SystemProcesses();
};

TEST_P(X11WindowsLinux, AQtWindowAnswersUntilItsProgramIsFrozen) {
    Child qt = StartQtWindow();
    const WindowHandle window = FindOnceFound(Id(qt));
    ASSERT_NE(window, 0u);
    EXPECT_EQ(system_.WindowProcessId(window), Id(qt));
    EXPECT_TRUE(system_.ProbeWindow(window, kProbeLimitMs));

    ASSERT_TRUE(test::Freeze(qt.Pid()));
    constexpr unsigned kShortLimitMs = 300;
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(system_.ProbeWindow(window, kShortLimitMs));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kShortLimitMs));
    EXPECT_EQ(system_.GetLastError(), kErrorTimeout);

    ASSERT_EQ(kill(qt.Pid(), SIGCONT), 0);
    EXPECT_TRUE(system_.ProbeWindow(window, kProbeLimitMs));
}

TEST_P(X11WindowsLinux, FindsForEachProcessItsShownWindowThatAnswersPings) {
    Child minimized = StartQtWindow({"--minimized"});
    XcbWindow withLeader({"--leader"});
    XcbWindow withoutPing({"--no-ping"});
    // The server knows which process a client is, whatever its windows claim.
    XcbWindow misnamed({"--pid-property", "1"});
    Child windowless("/bin/sleep", {"600"});
    ASSERT_NE(withLeader.leader, 0u);
    ASSERT_NE(withoutPing.window, 0u);
    ASSERT_TRUE(WaitUntil([&] { return Shown(withoutPing.window); }, kWaitLimit));

    const std::vector<std::uint32_t> pids = {
        Id(minimized), Id(withLeader.child), Id(withoutPing.child), Id(misnamed.child), 1, Id(windowless), 0};
    const std::vector<WindowHandle> found = FindOnceFound(pids, {true, true, false, true, false, false, false});
    ASSERT_EQ(found.size(), pids.size());
    EXPECT_NE(found[0], 0u) << "a minimized window is probed";
    EXPECT_EQ(found[1], withLeader.window) << "the unmapped leader is never the one";
    EXPECT_EQ(found[2], 0u) << "a window without _NET_WM_PING";
    EXPECT_EQ(found[3], misnamed.window);
    EXPECT_EQ(found[4], 0u) << "the process that _NET_WM_PID names";
    EXPECT_EQ(found[5], 0u) << "a process without a window";
    EXPECT_EQ(found[6], 0u) << "process id 0";
    EXPECT_EQ(system_.WindowProcessId(misnamed.window), Id(misnamed.child));

    if (Managed()) {
        EXPECT_EQ(screen_->LookAt(static_cast<std::uint32_t>(found[0])).wmState, kIconicState);
    }
    EXPECT_TRUE(system_.ProbeWindow(found[0], kProbeLimitMs));
    EXPECT_TRUE(system_.ProbeWindow(found[1], kProbeLimitMs));

    // Never sent a ping: it would take any WM_PROTOCOLS message for a close request and end with 3.
    // Cut off once the seam's requests have all been served (a round trip), it first reads whatever
    // reached it, and then ends with 1 at the end of its connection.
    EXPECT_FALSE(system_.ProbeWindow(withoutPing.window, kProbeLimitMs));
    EXPECT_EQ(system_.GetLastError(), static_cast<std::uint32_t>(EOPNOTSUPP));
    EXPECT_EQ(system_.WindowProcessId(withoutPing.window), Id(withoutPing.child));
    KillClientOf(withoutPing.window);
    const std::optional<int> status = withoutPing.child.Reap();
    ASSERT_TRUE(status.has_value()) << "it ran on without its connection";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
}

TEST_P(X11WindowsLinux, AWindowThatHasGoneHasNoOwnerAndNoAnswer) {
    XcbWindow program({});
    const WindowHandle window = FindOnceFound(Id(program.child));
    ASSERT_EQ(window, program.window);
    program.child.Kill();

    EXPECT_TRUE(WaitUntil([&] { return system_.WindowProcessId(window) == 0; }, kWaitLimit));
    EXPECT_EQ(system_.GetLastError(), kErrorInvalidWindowHandle);
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(system_.ProbeWindow(window, kProbeLimitMs));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kProbeLimitMs / 2)) << "known gone, not waited for";
    EXPECT_EQ(system_.FindProcessWindows(std::vector<std::uint32_t>{Id(program.child)}).front(), 0u);
}

INSTANTIATE_TEST_SUITE_P(,
                         X11WindowsLinux,
                         ::testing::Values(WindowManager::None, WindowManager::Openbox),
                         [](const auto& param) {
                             return param.param == WindowManager::None ? "NoWindowManager" : "Openbox";
                         });

// Without the server's word on a window's process (no X Resource extension), the process that
// _NET_WM_PID names counts only for a window shown from this machine: one from another host may
// carry a number that is a local process's.
TEST(X11WindowOwnersLinux, WithoutTheServersWordOnlyWindowsOfThisMachineNameTheirProcess) {
    const VirtualScreen screen(WindowManager::None, {"-extension", "X-Resource"});
    ASSERT_TRUE(screen.Ready()) << screen.Error();
    XcbWindow local({});
    XcbWindow foreign({"--client-machine", "elsewhere.example"});
    const std::vector<std::uint32_t> pids = {Id(local.child), Id(foreign.child)};
    const std::vector<WindowHandle> found = FindOnceFound(pids, {true, false});
    EXPECT_EQ(found[0], local.window);
    EXPECT_EQ(found[1], 0u);
    ProcessSystem& system = SystemProcesses();
    EXPECT_EQ(system.WindowProcessId(local.window), Id(local.child));
    EXPECT_EQ(system.WindowProcessId(foreign.window), 0u);
}

// Without a window manager's stacking list, the client is the window that carries WM_STATE, however
// deep below its top-level frame it lies.
TEST(X11WindowTreeLinux, FindsAClientAnyLevelsBelowItsFrame) {
    const VirtualScreen screen(WindowManager::None);
    ASSERT_TRUE(screen.Ready()) << screen.Error();
    for (const int frames : {1, 2, 3}) {
        SCOPED_TRACE(frames);
        XcbWindow framed({"--framed", std::to_string(frames)});
        ASSERT_NE(framed.window, 0u);
        EXPECT_EQ(FindOnceFound(Id(framed.child)), framed.window);
        EXPECT_TRUE(SystemProcesses().ProbeWindow(framed.window, kProbeLimitMs));
    }
}

// A client that hangs holding the server's grab keeps every other client waiting. The seam waits
// for the server no longer than its limits: the search gives each process the window of the last
// search that was answered, so the hung program's probes go unanswered; and once it has gone, the
// server answers again. The program is told when the server stops answering and when it answers.
TEST(X11HeldServerLinux, ASearchAndAProbeWaitNoLongerThanTheirLimits) {
    const VirtualScreen screen(WindowManager::None);
    ASSERT_TRUE(screen.Ready()) << screen.Error();
    ProcessSystem& system = SystemProcesses();
    std::vector<bool> told;
    SetDisplayHeldObserver([&](bool held) { told.push_back(held); });
    const ScopeGuard forget([] { SetDisplayHeldObserver(nullptr); });
    std::optional<XcbWindow> grabber(std::in_place, std::vector<std::string>{"--grab-on-signal"});
    const WindowHandle window = FindOnceFound(Id(grabber->child));
    ASSERT_EQ(window, grabber->window);
    XcbWindow unseen({});

    ASSERT_EQ(kill(grabber->child.Pid(), SIGUSR1), 0);
    ASSERT_EQ(grabber->child.ReadLine(), "grabbed");
    // The search waits its limit once; the owner check then waits for nothing, and the probe its
    // own limit, for the reply that is still overdue.
    Clock::time_point start = Clock::now();
    EXPECT_EQ(system.FindProcessWindows(std::vector<std::uint32_t>{Id(grabber->child), Id(unseen.child)}),
              (std::vector<WindowHandle>{window, 0}));
    Clock::duration took = Clock::now() - start;
    EXPECT_GE(took, kSearchLimit);
    EXPECT_LT(took, kSearchLimit + kLate);
    start = Clock::now();
    EXPECT_EQ(system.WindowProcessId(window), Id(grabber->child));
    EXPECT_LT(Clock::now() - start, kNoWait) << "the owner check waited for the server again";
    constexpr auto kShortLimit = std::chrono::milliseconds(300);
    start = Clock::now();
    EXPECT_FALSE(system.ProbeWindow(window, static_cast<unsigned>(kShortLimit.count())));
    EXPECT_EQ(system.GetLastError(), kErrorTimeout);
    took = Clock::now() - start;
    EXPECT_GE(took, kShortLimit);
    EXPECT_LT(took, kShortLimit + kLate);
    EXPECT_EQ(told, std::vector<bool>{true});

    grabber.reset();
    const WindowHandle other = FindOnceFound(Id(unseen.child));
    EXPECT_EQ(other, unseen.window);
    EXPECT_TRUE(system.ProbeWindow(other, kProbeLimitMs));
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

// A server that a client holds, hanging in its grab, before the seam first connects: opening the
// connection reads the server's setup and asks for the extension and the atoms, and the server
// answers none of it while held.
class X11HeldBeforeConnectingLinux : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(screen_.Ready()) << screen_.Error();
        ASSERT_NE(other_.window, 0u);
        clientsUngrabbed_ = Clients() - 1;
        ASSERT_EQ(kill(grabber_->child.Pid(), SIGUSR1), 0);
        ASSERT_EQ(grabber_->child.ReadLine(), "grabbed");
    }

    // Runs `call` on a thread of its own: whether it returned within a bound that a call waiting no
    // longer than the search's limit meets. One that did not is waited for once the grabbing client
    // has gone, so the test fails rather than hangs.
    bool ReturnsInTime(const std::function<void()>& call) {
        std::future<void> returned = std::async(std::launch::async, call);
        if (returned.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
            returned.get();
            return true;
        }
        grabber_.reset();
        returned.get();
        return false;
    }

    // The clients the server has, the connection that asks among them.
    static int Clients() {
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        const ScopeGuard close([connection] { xcb_disconnect(connection); });
        const std::unique_ptr<xcb_res_query_clients_reply_t, decltype(&std::free)> reply(
            xcb_res_query_clients_reply(connection, xcb_res_query_clients(connection), nullptr), &std::free);
        return reply ? static_cast<int>(reply->num_clients) : -1;
    }

    const VirtualScreen screen_{WindowManager::None};
    XcbWindow other_{std::vector<std::string>{}};  // connected before the grab, with a window to find
    std::optional<XcbWindow> grabber_{std::in_place, std::vector<std::string>{"--grab-on-signal"}};
    int clientsUngrabbed_ = 0;  // once the grabbing client has gone
};

// Not waited for longer than a search: the server counts as not answering, and the open that is
// still under way is taken up once the server lets it finish, rather than another started.
TEST_F(X11HeldBeforeConnectingLinux, TheSearchWaitsNoLongerThanItsLimitAndConnectsOnceTheServerIsFree) {
    std::vector<bool> told;
    SetDisplayHeldObserver([&](bool held) { told.push_back(held); });
    const ScopeGuard forget([] { SetDisplayHeldObserver(nullptr); });
    X11Windows windows;
    const std::vector<std::uint32_t> pids = {Id(other_.child)};
    std::vector<WindowHandle> first;
    std::vector<WindowHandle> later;
    std::uint32_t owner = 1;
    std::uint32_t error = 0;
    std::vector<Clock::duration> took;
    const auto whileHeld = [&] {
        Clock::time_point start = Clock::now();
        first = windows.FindProcessWindows(pids);
        took.push_back(Clock::now() - start);
        start = Clock::now();
        later = windows.FindProcessWindows(pids);
        took.push_back(Clock::now() - start);
        start = Clock::now();
        owner = windows.WindowProcessId(other_.window, error);
        took.push_back(Clock::now() - start);
    };
    ASSERT_TRUE(ReturnsInTime(whileHeld)) << "waited for the held server to let the connection open";
    // The first call waits the search's limit for the open; the later ones take the open that is
    // still under way as the server not answering, without waiting for it again.
    ASSERT_EQ(took.size(), 3u);
    EXPECT_GE(took[0], kSearchLimit);
    EXPECT_LT(took[0], kSearchLimit + kLate);
    EXPECT_LT(took[1], kNoWait) << "the second search waited for the open again";
    EXPECT_LT(took[2], kNoWait) << "the owner check waited for the open again";
    EXPECT_EQ(first, std::vector<WindowHandle>{0});
    EXPECT_EQ(later, std::vector<WindowHandle>{0});
    EXPECT_EQ(owner, 0u);
    EXPECT_EQ(error, kErrorTimeout);
    EXPECT_EQ(told, std::vector<bool>{true});

    grabber_.reset();
    EXPECT_TRUE(WaitUntil([&] { return windows.FindProcessWindows(pids).front() == other_.window; }, kWaitLimit));
    EXPECT_TRUE(windows.ProbeWindow(other_.window, kProbeLimitMs, error));
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    EXPECT_EQ(Clients(), clientsUngrabbed_ + 1) << "one connection of the seam's";
}

// The program may end while the open is under way: the open finishes once the server lets it, into
// memory that is still there, and closes the connection that nobody takes.
TEST_F(X11HeldBeforeConnectingLinux, AnOpenLeftUnderWayClosesItsConnectionOnceItFinishes) {
    {
        X11Windows windows;
        const std::vector<std::uint32_t> pids = {Id(other_.child)};
        ASSERT_TRUE(ReturnsInTime([&] { windows.FindProcessWindows(pids); }));
    }
    grabber_.reset();
    EXPECT_TRUE(WaitUntil([&] { return Clients() == clientsUngrabbed_; }, kWaitLimit));
}

// A program that ends while the open is awaited gives the wait up at once: the search finds nothing,
// and the owner check before a probe is abandoned, as the probe's other waits are.
TEST_F(X11HeldBeforeConnectingLinux, AProgramThatEndsGivesTheWaitForTheOpenUp) {
    class EndingWait final : public ProbeWait {
      public:
        WaitOutcome Wait(int, short, Deadline) override { return WaitOutcome::Abandoned; }
    } wait;
    SetProbeWait(&wait);
    const ScopeGuard restore([] { SetProbeWait(nullptr); });
    X11Windows windows;
    std::vector<WindowHandle> found;
    bool abandoned = false;
    const auto whileEnding = [&] {
        found = windows.FindProcessWindows(std::vector<std::uint32_t>{Id(other_.child)});
        std::uint32_t error = 0;
        try {
            windows.WindowProcessId(other_.window, error);
        } catch (const ProbeAbandoned&) {
            abandoned = true;
        }
    };
    ASSERT_TRUE(ReturnsInTime(whileEnding));
    EXPECT_EQ(found, std::vector<WindowHandle>{0});
    EXPECT_TRUE(abandoned);
}

// The seam keeps one connection: it leaves a server that has gone away, finds nothing while no
// DISPLAY names one, and connects to the next.
TEST(X11ConnectionLinux, FollowsTheServerThatDisplayNames) {
    ProcessSystem& system = SystemProcesses();
    WindowHandle first = 0;
    {
        const VirtualScreen screen;
        ASSERT_TRUE(screen.Ready()) << screen.Error();
        XcbWindow program({});
        first = FindOnceFound(Id(program.child));
        ASSERT_NE(first, 0u);
    }
    {
        const char* outer = std::getenv("DISPLAY");
        const std::optional<std::string> kept = outer ? std::optional<std::string>(outer) : std::nullopt;
        unsetenv("DISPLAY");
        EXPECT_EQ(system.FindProcessWindows(std::vector<std::uint32_t>{1}).front(), 0u);
        EXPECT_EQ(system.WindowProcessId(first), 0u);
        EXPECT_FALSE(system.ProbeWindow(first, kProbeLimitMs));
        EXPECT_EQ(system.GetLastError(), static_cast<std::uint32_t>(ENOTCONN));
        if (kept) {
            setenv("DISPLAY", kept->c_str(), 1);
        }
    }
    const VirtualScreen next;
    ASSERT_TRUE(next.Ready()) << next.Error();
    XcbWindow program({});
    const WindowHandle window = FindOnceFound(Id(program.child));
    ASSERT_EQ(window, program.window);
    EXPECT_TRUE(system.ProbeWindow(window, kProbeLimitMs));
}

}  // namespace
}  // namespace brisal
