#pragma once

// What the Linux tests and benchmarks start: programs, and virtual X screens for their windows.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brisal::test {

// Long enough for a loaded two-core machine to start an X server or a window program; waits end as
// soon as their condition holds.
inline constexpr std::chrono::milliseconds kWaitLimit{90'000};

// A program the test started. It is killed and reaped when its owner goes, and also when the test
// program dies, so a failing test leaves nothing behind.
class Child {
  public:
    enum Flags {
        kCaptureOutput = 1,  // its standard output is read with ReadLine
        kQuiet = 2,          // its standard error goes to /dev/null
    };

    Child() = default;
    // Starts the program with the arguments after argv[0], which is `argv0` or else the path.
    explicit Child(const std::string& path,
                   const std::vector<std::string>& arguments = {},
                   int flags = 0,
                   const std::string& argv0 = {});
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t Pid() const { return pid_; }
    explicit operator bool() const { return pid_ > 0; }

    // The next line of its standard output without the line end; none when it ended or nothing came
    // within the limit.
    std::optional<std::string> ReadLine(std::chrono::milliseconds limit = kWaitLimit);
    // Waits at most the limit until it has ended, leaving it a zombie until Reap; whether it ended.
    bool WaitUntilEnded(std::chrono::milliseconds limit = kWaitLimit) const;
    // Its wait status once it has ended and is reaped; none when it did not end within the limit.
    std::optional<int> Reap(std::chrono::milliseconds limit = kWaitLimit);
    // Kills it if it still runs, and reaps it.
    void Kill();

  private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int output_ = -1;
    std::string buffered_;
    bool reaped_ = false;
};

// How a virtual screen is managed.
enum class WindowManager { None, Openbox };

// An Xvfb of its own on a display number that it finds free itself, with a window manager when
// asked; DISPLAY names it while it lives and is restored afterwards.
class VirtualScreen {
  public:
    // `serverOptions` go to Xvfb after the usual ones, such as {"-extension", "X-Resource"}.
    explicit VirtualScreen(WindowManager manager = WindowManager::None,
                           const std::vector<std::string>& serverOptions = {});
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;
    ~VirtualScreen();

    // Whether the server (and the window manager) came up; why not, otherwise.
    bool Ready() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    const std::string& Display() const { return display_; }

    // What another client sees of a window.
    struct WindowView {
        bool exists = false;
        bool viewable = false;                 // mapped, with every ancestor
        std::optional<std::uint32_t> wmState;  // as the window manager set it
    };
    WindowView LookAt(std::uint32_t window) const;
    // The top-level windows in the window manager's stacking list, bottom first.
    std::vector<std::uint32_t> ManagedWindows() const;

  private:
    bool StartServer(const std::vector<std::string>& options);
    bool StartWindowManager();
    bool WindowManagerRuns() const;

    Child server_;
    Child manager_;
    std::string display_;
    std::optional<std::string> previousDisplay_;
    std::string error_;
};

// A client of an accessibility bus of the test's own, beside the seam's: it calls an application of
// a process and waits for the answer, as long as sd-bus waits by default.
class AccessibleClient {
  public:
    explicit AccessibleClient(const std::string& address);
    AccessibleClient(const AccessibleClient&) = delete;
    AccessibleClient& operator=(const AccessibleClient&) = delete;
    ~AccessibleClient();

    // Finds the process's application on the bus; whether it is there.
    bool Attach(pid_t pid);
    // Reads its root's child count, as the probe does: whether it answered.
    bool ReadChildCount();

  private:
    struct Bus;
    std::unique_ptr<Bus> bus_;
    std::string name_;
};

}  // namespace brisal::test
