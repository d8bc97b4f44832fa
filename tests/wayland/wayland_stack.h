#pragma once

// A Wayland desktop of the tests' own, without a screen: a private session bus, the accessibility
// bus registered on it with its registry, and a compositor with a headless output (and XWayland
// when asked). The tests start and stop it themselves; nothing of the machine's own desktop is used.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brisal::test {

class WaylandStack {
  public:
    // The reference compositor, or GNOME's.
    enum class Compositor { Weston, Mutter };
    struct Options {
        bool xwayland = false;     // X11 programs too, through XWayland
        bool screenshots = false;  // the compositor draws for real and lets a client take pictures
        Compositor compositor = Compositor::Weston;
    };

    // Starts every piece, in order, and waits until each answers. When one cannot start, the
    // pieces already running are stopped again and Error tells why.
    explicit WaylandStack(Options options);
    WaylandStack(const WaylandStack&) = delete;
    WaylandStack& operator=(const WaylandStack&) = delete;
    // Stops every piece it started, last first, and removes its folder.
    ~WaylandStack();

    bool Ready() const { return error_.empty(); }
    const std::string& Error() const { return error_; }

    const std::filesystem::path& Folder() const { return folder_; }
    // The runtime folder (mode 0700) that holds the compositor's socket and the accessibility bus.
    std::filesystem::path RuntimeFolder() const { return folder_ / "runtime"; }
    const std::string& SessionBus() const { return sessionBus_; }
    const std::string& AccessibilityBus() const { return accessibilityBus_; }
    // The compositor's socket as an absolute path, which clients accept as WAYLAND_DISPLAY whatever
    // their own runtime folder is.
    const std::string& WaylandDisplay() const { return waylandDisplay_; }
    // XWayland's display, such as ":3"; empty without XWayland.
    const std::string& XDisplay() const { return xDisplay_; }
    // The cookie file its X server asks clients for; empty when it asks for none.
    const std::string& XAuthority() const { return xAuthority_; }

    // What a program on this desktop needs in its environment: the session bus, the compositor,
    // XWayland's display (or no DISPLAY at all) and the runtime folder.
    std::map<std::string, std::string> Environment() const;
    // Puts Environment into this process's own environment until the stack goes, for code under
    // test that reads it there.
    void ExportEnvironment();

    // The processes that have a connection on the accessibility bus now, the registry's included.
    std::vector<pid_t> AccessibleProcesses() const;
    // Waits until the process has a connection on the accessibility bus; whether it came.
    bool WaitUntilAccessible(pid_t pid, std::chrono::milliseconds limit) const;
    // The names of the process's accessibles down to `depth` levels below its application, as a
    // screen reader sees them: at level 1 its windows' titles, below them texts such as a label's.
    // Empty when it is not on the bus.
    std::vector<std::string> AccessibleNames(pid_t pid, int depth = 1) const;

    // Saves what the compositor shows as a PNG file (needs Options::screenshots); whether it did.
    bool SaveScreen(const std::filesystem::path& png) const;

    // A program the test started, ended with everything it started itself when its owner goes.
    class Program {
      public:
        Program(std::vector<std::string> argv,
                const std::map<std::string, std::optional<std::string>>& environment,
                const std::filesystem::path& log,
                int reportFd = -1);
        Program(const Program&) = delete;
        Program& operator=(const Program&) = delete;
        ~Program();

        pid_t Pid() const { return pid_; }
        bool Running() const;
        // That it ended, with the end of its output: why it is not there.
        std::string Gone() const;

      private:
        std::string name_;
        std::filesystem::path log_;
        pid_t pid_ = -1;
        int pidfd_ = -1;
    };

    // Starts a program on this desktop with Environment and the extra variables (a value of
    // nullopt removes one), its output in a file of the stack's folder.
    std::unique_ptr<Program> Start(const std::vector<std::string>& argv,
                                   const std::map<std::string, std::optional<std::string>>& extra = {}) const;

  private:
    bool StartSessionBus();
    bool StartAccessibilityBus();
    bool StartCompositor(const Options& options);
    bool StartMutter(const Options& options);
    // Waits until the compositor's socket is there and `ready` holds; whether they came. Its log
    // tells why not.
    bool WaitForSocket(Program& compositor, const std::filesystem::path& log, const std::function<bool()>& ready);
    bool Fail(std::string why);

    std::filesystem::path folder_;
    std::vector<std::unique_ptr<Program>> pieces_;  // in start order
    std::string sessionBus_;
    std::string accessibilityBus_;
    std::string waylandDisplay_;
    std::string xDisplay_;
    std::string xAuthority_;  // the cookie file its XWayland asks for, where it asks for one
    std::map<std::string, std::optional<std::string>> exported_;  // the values they replaced
    std::string error_;
    mutable int started_ = 0;  // programs started for the tests, for their output files' names
};

// The OpenGL libraries a process has mapped: drivers, their compiler, buffer integrations, Qt's
// OpenGL module. The dispatch libraries that Qt Gui links itself, which load no driver, are not
// among them; `dispatch` gets those when given. None when its map could not be read or names no
// library at all, so that a map nobody could read never passes for one without OpenGL.
std::optional<std::set<std::string>> OpenGlLibrariesOf(pid_t pid, std::set<std::string>* dispatch = nullptr);

// Test suites on one shared desktop: the first test of the suite starts it, the suite's end stops
// it, and every test fails, saying why, when it could not start: the test command installs all
// it needs.
template <bool XWayland = false, WaylandStack::Compositor On = WaylandStack::Compositor::Weston>
class WaylandTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { stack_ = new WaylandStack({.xwayland = XWayland, .compositor = On}); }
    static void TearDownTestSuite() {
        delete stack_;
        stack_ = nullptr;
    }
    void SetUp() override {
        if (!stack_->Ready()) {
            FAIL() << "no Wayland desktop for the test: " << stack_->Error();
        }
    }
    static WaylandStack& Stack() { return *stack_; }

  private:
    static inline WaylandStack* stack_ = nullptr;
};

}  // namespace brisal::test
