#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace brisal::test {

// How long a condition may take to come about on a loaded machine.
inline constexpr int kWaitLimitMs = 60'000;
// How long a window that runs its event loop may take to answer a ping on a loaded machine.
inline constexpr int kPingLimitMs = 10'000;
// The fast brisal's watch interval: the program's 15 s, divided by the fast build's time divisor.
inline constexpr int kWatchIntervalMs = 15'000 / BRISAL_E2E_TIME_DIVISOR;

// The bytes of a file; empty when it cannot be read.
std::string ReadText(const std::string& path);

// The NAME=value entries of a process's environment.
std::vector<std::string> EnvironmentOf(pid_t pid);

// Polls until the condition holds, at most `limitMs`; whether it did.
bool WaitFor(const std::function<bool()>& condition, int limitMs = kWaitLimitMs);

// A program the test started, with its output in a file. It is killed when its owner goes and it
// still runs, so a failing test leaves nothing behind.
class Child {
  public:
    Child() = default;
    Child(const std::vector<std::string>& command,
          const std::map<std::string, std::string>& environment,
          const std::string& outputPath);
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    ~Child();

    pid_t Pid() const { return pid_; }
    bool Running();
    // Whether it ended within the limit.
    bool WaitForExit(int limitMs = kWaitLimitMs);
    // Its exit status once it has ended: the exit code, or 128 + the signal that ended it.
    std::optional<int> ExitStatus() const { return status_; }

  private:
    // Kills it when it still runs.
    void End();
    void Reap(bool wait);

    pid_t pid_ = 0;
    std::optional<int> status_;
};

// Windows on the X server of DISPLAY, seen from outside as a user's tools would.
class XScreen {
  public:
    XScreen();
    ~XScreen();
    XScreen(const XScreen&) = delete;
    XScreen& operator=(const XScreen&) = delete;

    // The viewable top-level windows of a process that have a title, bottom to top.
    std::vector<std::uint32_t> WindowsOf(pid_t pid);
    // Every viewable top-level window, bottom to top.
    std::vector<std::uint32_t> Stacking();
    std::string Title(std::uint32_t window);
    // A window's text property of that name (UTF8_STRING); empty when it has none.
    std::string Utf8Property(std::uint32_t window, const char* name);
    // Asks the window to close, as a title bar's close button does (WM_DELETE_WINDOW).
    void RequestClose(std::uint32_t window);
    // Gives the window the keyboard focus and, once it has it, types the keys (xdotool's names)
    // through XTEST.
    void PressKeys(std::uint32_t window, const std::string& keys);

  private:
    std::uint32_t InputFocus();
    std::uint32_t Atom(const char* name);
    std::string Property(std::uint32_t window, std::uint32_t property, std::uint32_t type);

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
};

// Sends _NET_WM_PING to windows as a window manager does, over a connection of its own that hears
// the answers.
class WindowPinger {
  public:
    WindowPinger();
    ~WindowPinger();
    WindowPinger(const WindowPinger&) = delete;
    WindowPinger& operator=(const WindowPinger&) = delete;

    // How long the window took to answer; nothing when it did not within `limitMs`.
    std::optional<std::chrono::milliseconds> Ping(std::uint32_t window, int limitMs);

  private:
    std::uint32_t Atom(const char* name);

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint32_t protocols_ = 0;
    std::uint32_t ping_ = 0;
    std::uint32_t timestamp_ = 0;
};

// The real fast brisal against the demo torvek, on a virtual screen of its own (Xvfb, no window
// manager), with the settings, the log and the runtime files in a fresh folder per test. The demo
// and its restart script are copied into that folder; the settings name them. Every program that
// runs from the folder, and brisal, is ended with the test.
class BrisalE2e : public testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    static constexpr const char* kConfirmCaption = "Brisal - Confirm program exit";

    // The brisal that the test runs: the fast one unless it chooses another before starting it. Its
    // settings and log are named after it; the settings are planted again for it.
    void UseProgram(const std::string& program);

    const std::string& Folder() const { return folder_; }
    std::string DemoFolder() const { return folder_ + "/demo"; }
    std::string Script() const { return DemoFolder() + "/restart-torvek.sh"; }
    std::string SettingsPath() const;
    std::string LogPath() const;
    // The log of the brisal whose file is named `program`.
    std::string LogPathOf(const std::string& program) const;
    // The entry "Monitor program V<version> starting" or "... stopping".
    static std::string StartEntry();
    static std::string StopEntry();
    static std::string StoppedEntry(pid_t pid) {
        return std::to_string(pid) + " has stopped responding, terminating process.";
    }

    // Writes the two settings as a person would, by hand.
    void PlantSettings(const std::string& processName, const std::string& restartAction);
    // A stored value as it stands in the file; nothing when the file or the value is missing.
    std::optional<std::string> StoredSetting(const std::string& name) const;

    // Starts the fast brisal and waits until its window shows.
    void StartBrisal();
    Child& Brisal() { return brisal_; }
    // Starts another fast brisal, without waiting for anything: the built one, or the copy at
    // `program`, with the test's environment and `extra` over it.
    Child StartBrisalProcess(const std::string& program = {}, const std::map<std::string, std::string>& extra = {});
    // A copy of the fast brisal at `path`, which it returns.
    static std::string CopyBrisalTo(const std::string& path);
    std::uint32_t Window() const { return window_; }
    std::string Caption();
    bool WaitForCaption(const std::function<bool(const std::string&)>& condition);
    static bool Answered(const std::string& caption) { return caption.rfind("torvek   OK at ", 0) == 0; }
    static bool Down(const std::string& caption) { return caption.rfind("torvek   down at ", 0) == 0; }
    // Brisal's message box with this title: FindBox when it shows now, WaitForBox once it does; 0
    // when it does not.
    std::uint32_t FindBox(const std::string& title);
    std::uint32_t WaitForBox(const std::string& title);
    // Whether brisal's window answers a ping sent now: its event loop has run past everything it
    // was given before, such as the answer to a question.
    bool WindowAnswers();
    // Pings brisal's window until `ms` have passed and twice after: its event loop ran all that
    // while, so every timer that fell due in it has fired. False when a ping goes unanswered.
    bool WindowAnswersThrough(int ms);

    // The log file's time-stamped entries, without their stamps.
    std::vector<std::string> LogEntries() const;
    std::string LogText() const;
    bool WaitForLogEntry(const std::string& entry);

    // The demo copy started from the folder, with arguments.
    Child StartTorvek(const std::vector<std::string>& arguments = {});
    // Its window once it shows; 0 when it does not.
    std::uint32_t TorvekWindow(pid_t pid);
    // Every running process of the demo copy, the ones its script started included.
    std::vector<pid_t> TorvekPids() const;
    // Stops the demo from answering for good by its Hang button.
    void ClickHang(std::uint32_t torvekWindow);

    XScreen& Screen() { return *screen_; }
    // What brisal and the demo run with: the suite's screen and the test's folders.
    virtual std::map<std::string, std::string> Environment() const;

  private:
    static Child* xvfb_;
    static std::string display_;
    std::string program_ = BRISAL_E2E_PROGRAM;
    std::string folder_;
    std::unique_ptr<XScreen> screen_;
    Child brisal_;
    std::uint32_t window_ = 0;
};

}  // namespace brisal::test
