/*
 * Runs the real brisal and the demo torvek on a virtual X server and gives tests the means to
 * watch both from outside. The suite starts Xvfb once and publishes its display; each test then
 * gets a fresh folder, an X connection and planted settings, and its teardown kills what ran.
 * Child owns a started process, XScreen finds windows by process id and title, and WindowPinger
 * measures whether an event loop still turns. Nearly everything asynchronous goes through WaitFor,
 * which polls a condition up to a limit. Settings and log paths derive from the chosen program's
 * file name, so the program has to be chosen before it is started.
 */
#include "e2e_linux_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

namespace brisal::test {
namespace {

namespace fs = std::filesystem;

// A process's executable, empty when it is gone or a zombie.
std::string ExecutableOf(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string stat = ReadText(proc + "/stat");
    // The process name stands in parentheses and may itself hold a ")", so the last one is taken.
    // The state letter follows one space later: in "42 (a) b) S 1" the search passes the first ")"
    // and close + 2 lands on "S".
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') {
        return {};
    }
    // The process can vanish between the two reads; the error_code overload turns that into an
    // empty result instead of an exception.
    std::error_code error;
    const fs::path exe = fs::read_symlink(proc + "/exe", error);
    return error ? std::string() : exe.string();
}

// Collects whichever children have ended, without blocking: waitpid gives 0 while the remaining
// ones still run and -1 when there are none. It would also take the status of a process a Child
// still waits for, so TearDown calls it only after ending brisal.
void ReapOrphans() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// The atom of `name` on the connection, 0 when the server gives none.
std::uint32_t InternAtom(xcb_connection_t* connection, const char* name) {
    // The 0 after the connection is only_if_exists: the server creates an atom for a name it does
    // not know yet. The reply is allocated by xcb and belongs to the caller, and free accepts the
    // null of a failed request.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const std::uint32_t atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
}

}  // namespace

// The kernel separates the entries with NUL bytes, hence the delimiter. They are the environment
// the process was started with; an unreadable file gives an empty list.
std::vector<std::string> EnvironmentOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::vector<std::string> entries;
    for (std::string entry; std::getline(file, entry, '\0');) {
        entries.push_back(entry);
    }
    return entries;
}

// Reads to the end of the stream rather than by file size, because files under /proc report a size
// of 0.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The condition is tested before the clock, so a limit of 0 still tests it once and a change
// during the last sleep is still seen. The call can outlast the limit by one 20 ms sleep plus the
// condition's own run time.
bool WaitFor(const std::function<bool()>& condition, int limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Builds the argument and environment arrays before fork, so that the new process has only system
// calls left to make before it becomes the program. The given variables are laid over the
// inherited ones, and the map keeps one value per name.
Child::Child(const std::vector<std::string>& command,
             const std::map<std::string, std::string>& environment,
             const std::string& outputPath) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Splits at the first "=", so "A=b=c" gives the name "A" and the value "b=c". An entry
        // without one becomes a name with an empty value.
        const std::size_t equals = text.find('=');
        merged[text.substr(0, equals)] = equals == std::string::npos ? std::string() : text.substr(equals + 1);
    }
    for (const auto& [name, value] : environment) {
        merged[name] = value;
    }
    std::vector<std::string> envText;
    for (const auto& [name, value] : merged) {
        envText.push_back(name + "=" + value);
    }
    // These pointers borrow from `command` and `envText`, which must stay unchanged until the
    // fork. exec finds the end of both arrays by their null pointer.
    std::vector<char*> argv;
    for (const std::string& arg : command) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : envText) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    // Appending lets several processes share one output file without overwriting each other, as
    // every brisal of a test does. The descriptor itself closes on exec; the copies dup2 makes for
    // 1 and 2 do not inherit that flag and stay open.
    const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_ = fork();
    if (pid_ == 0) {
        const int input = open("/dev/null", O_RDONLY);
        dup2(input, 0);
        dup2(output, 1);
        dup2(output, 2);
        // Looks a bare name such as "Xvfb" up in PATH, and returns only on failure.
        execvpe(argv[0], argv.data(), envp.data());
        // 127 is what a shell reports for a command it cannot find. _exit skips the exit handlers
        // and buffered output that the fork copied from the test process.
        _exit(127);
    }
    close(output);
    // Only a failed fork shows here; a program that could not be executed shows later as exit
    // status 127.
    EXPECT_GT(pid_, 0) << "cannot start " << command[0];
}

// The source is left with pid 0, which makes its End and Reap do nothing, so just one Child is
// responsible for a process.
Child::Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, 0)), status_(other.status_) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // The process held so far is killed and reaped before its pid is overwritten. TearDown
        // relies on this when it assigns an empty Child to brisal_.
        End();
        pid_ = std::exchange(other.pid_, 0);
        status_ = other.status_;
    }
    return *this;
}

Child::~Child() {
    End();
}

// Once a status is stored the pid has been given back to the kernel and may name another process,
// so nothing is killed then. Reap blocks after the kill, which leaves no zombie.
void Child::End() {
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        Reap(true);
    }
}

// Without `wait`, waitpid gives 0 for a process that still runs and nothing is stored. An exit
// code of 3 is stored as 3, an end by SIGKILL (9) as 128 + 9 = 137.
void Child::Reap(bool wait) {
    int status = 0;
    if (pid_ > 0 && !status_ && waitpid(pid_, &status, wait ? 0 : WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
}

// Asking also collects the status, so ExitStatus stays empty after the process ends until Running,
// WaitForExit or End has been called. An empty Child counts as not running.
bool Child::Running() {
    Reap(false);
    return pid_ > 0 && !status_;
}

bool Child::WaitForExit(int limitMs) {
    return WaitFor([this] { return !Running(); }, limitMs);
}

XScreen::XScreen() {
    // The null name makes xcb read DISPLAY, so the suite's setup has to have set it. xcb_connect
    // returns an object even when it fails, which is why the error is asked for separately.
    connection_ = xcb_connect(nullptr, nullptr);
    EXPECT_EQ(xcb_connection_has_error(connection_), 0) << "no X server on " << std::getenv("DISPLAY");
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
}

XScreen::~XScreen() {
    xcb_disconnect(connection_);
}

std::uint32_t XScreen::Atom(const char* name) {
    return InternAtom(connection_, name);
}

// Empty stands for a missing property, one of another type and a window that is gone alike. The
// length of 4096 counts 4-byte units, so a value is cut after 16384 bytes.
std::string XScreen::Property(std::uint32_t window, std::uint32_t property, std::uint32_t type) {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, window, property, type, 0, 4096), nullptr);
    std::string value;
    if (reply && reply->type == type) {
        value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    }
    std::free(reply);
    return value;
}

// The server lists the root's direct children from bottom to top. They are the programs' own
// windows because no window manager puts frames around them.
std::vector<std::uint32_t> XScreen::Stacking() {
    std::vector<std::uint32_t> windows;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
    if (!tree) {
        return windows;
    }
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
        // A window destroyed since the tree was read gives no attributes and is skipped.
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
            windows.push_back(children[i]);
        }
        std::free(attributes);
    }
    std::free(tree);
    return windows;
}

std::vector<std::uint32_t> XScreen::WindowsOf(pid_t pid) {
    std::vector<std::uint32_t> windows;
    const std::uint32_t pidAtom = Atom("_NET_WM_PID");
    for (const std::uint32_t window : Stacking()) {
        const std::string value = Property(window, pidAtom, XCB_ATOM_CARDINAL);
        std::uint32_t owner = 0;
        // A CARDINAL of one 32-bit item is 4 bytes long. With any other length, or no property,
        // owner stays 0 and matches no real process.
        if (value.size() == sizeof owner) {
            std::memcpy(&owner, value.data(), sizeof owner);
        }
        if (owner == static_cast<std::uint32_t>(pid) && !Title(window).empty()) {
            windows.push_back(window);
        }
    }
    return windows;
}

std::string XScreen::Utf8Property(std::uint32_t window, const char* name) {
    return Property(window, Atom(name), Atom("UTF8_STRING"));
}

// Prefers the UTF-8 title and falls back to the older WM_NAME when that one is missing or empty.
std::string XScreen::Title(std::uint32_t window) {
    std::string title = Property(window, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"));
    return title.empty() ? Property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING) : title;
}

// Only asks: the program may put a question first or stay open, and the call does not wait for it.
// The flush is needed because xcb otherwise keeps the event in its buffer.
void XScreen::RequestClose(std::uint32_t window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = Atom("WM_PROTOCOLS");
    message.data.data32[0] = Atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
}

std::uint32_t XScreen::InputFocus() {
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
    const std::uint32_t focus = reply ? reply->focus : 0;
    std::free(reply);
    return focus;
}

// XTEST keys go wherever the focus is, so none is sent before the window holds it. The focus is
// asked for again while waiting: a window that is not viewable yet refuses it.
void XScreen::PressKeys(std::uint32_t window, const std::string& keys) {
    const bool focused = WaitFor(
        [&] {
            // This request needs no flush of its own: the InputFocus query behind it sends both,
            // and the server handles them in order, so the answer already reflects it.
            xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
            return InputFocus() == window;
        },
        kPingLimitMs);
    if (!focused) {
        ADD_FAILURE() << "window " << window << " did not take the input focus within " << kPingLimitMs
                      << " ms (it is on " << InputFocus() << "); not typed: " << keys;
        return;
    }
    // xdotool connects by itself, through the DISPLAY that the suite's setup put into this
    // process's environment. `keys` may hold several key names separated by spaces, sent 50 ms
    // apart.
    const std::string command = "xdotool key --delay 50 " + keys;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

WindowPinger::WindowPinger() {
    connection_ = xcb_connect(nullptr, nullptr);
    EXPECT_EQ(xcb_connection_has_error(connection_), 0) << "no X server on " << std::getenv("DISPLAY");
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    protocols_ = Atom("WM_PROTOCOLS");
    ping_ = Atom("_NET_WM_PING");
    // Answers go to the root window, for clients of one mask or the other (Qt's: structure).
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Event masks belong to one client, so the answers reach this connection without touching
    // XScreen's. The mask must be in place before the first ping, or its answer would be missed.
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
}

WindowPinger::~WindowPinger() {
    xcb_disconnect(connection_);
}

std::uint32_t WindowPinger::Atom(const char* name) {
    return InternAtom(connection_, name);
}

// The ping carries a counter in place of a time, which the window returns unchanged. If ping 1
// times out and its answer arrives during ping 2, it carries 1 instead of 2 and is dropped. That
// makes one pinger usable again after a timeout.
std::optional<std::chrono::milliseconds> WindowPinger::Ping(std::uint32_t window, int limitMs) {
    using Clock = std::chrono::steady_clock;
    const std::uint32_t timestamp = ++timestamp_;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = protocols_;
    message.data.data32[0] = ping_;
    message.data.data32[1] = timestamp;
    message.data.data32[2] = window;
    const Clock::time_point sent = Clock::now();
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
    const Clock::time_point deadline = sent + std::chrono::milliseconds(limitMs);
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            const auto* answer = reinterpret_cast<const xcb_client_message_event_t*>(event);
            // The mask removes the top bit, which marks events made by a client's send request, as
            // these answers are. The answer is addressed to the root window, so the pinged window
            // is recognised by data32[2].
            const bool ours = (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && answer->type == protocols_ &&
                              answer->data.data32[0] == ping_ && answer->data.data32[1] == timestamp &&
                              answer->data.data32[2] == window;
            std::free(event);
            if (ours) {
                return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
            }
        }
        // Whole milliseconds only: with half a millisecond left this is 0 and the wait is over.
        // The connection is checked too, since a broken one would bring no answer.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || xcb_connection_has_error(connection_)) {
            return std::nullopt;
        }
        // Sleeping on the socket is right only once xcb's queue is empty, because events xcb has
        // already read no longer make the descriptor readable. An early return from poll just goes
        // round the loop again.
        pollfd readable{xcb_get_file_descriptor(connection_), POLLIN, 0};
        poll(&readable, 1, static_cast<int>(left));
    }
}

Child* BrisalE2e::xvfb_ = nullptr;
std::string BrisalE2e::display_;

// One virtual screen for the suite, on a display number it picks itself; orphans of the tests
// (the demo started by the restart script) come back to this process, which reaps them.
void BrisalE2e::SetUpTestSuite() {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Only the read end closes on exec. The write end must survive it, since Xvfb gets its number
    // on the command line.
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    xvfb_ =
        new Child({"Xvfb", "-displayfd", std::to_string(ends[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                  {}, "/dev/null");
    // With this copy closed, Xvfb holds the last write end. If it dies without writing, the read
    // below then sees the end of the pipe instead of blocking forever.
    close(ends[1]);
    std::string number;
    char c = 0;
    // Xvfb writes its number and a newline once it accepts connections, so this also waits for it
    // to be ready. "7\n" gives display ":7".
    while (read(ends[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(ends[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display_ = ":" + number;
    // For the X connections and xdotool of the test process; brisal and the demo get it through
    // Environment.
    setenv("DISPLAY", display_.c_str(), 1);
}

void BrisalE2e::TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
}

void BrisalE2e::SetUp() {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    // The path is absolute because TorvekPids compares it with the absolute paths that /proc
    // gives. The folder is emptied here rather than after the test, so its files remain for
    // inspection, and copy_file below would fail on a target that exists.
    folder_ = fs::absolute("e2e-" + std::string(test->name())).string();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    fs::create_directories(DemoFolder());
    fs::create_directories(folder_ + "/config");
    fs::create_directories(folder_ + "/state");
    fs::create_directories(folder_ + "/runtime");
    // The XDG specification requires the runtime directory to be accessible to its owner alone.
    chmod((folder_ + "/runtime").c_str(), 0700);
    fs::copy_file(BRISAL_E2E_TORVEK, DemoFolder() + "/torvek");
    fs::copy_file(BRISAL_E2E_SCRIPT, Script());
    screen_ = std::make_unique<XScreen>();
    PlantSettings("torvek", Script());
}

void BrisalE2e::TearDown() {
    // Brisal goes first: while it lives it could run the restart script and bring up another demo
    // after the scan.
    brisal_ = Child();
    for (const pid_t pid : TorvekPids()) {
        kill(pid, SIGKILL);
    }
    // A killed demo counts as gone while still a zombie, because ExecutableOf gives nothing for
    // it. ReapOrphans then removes those zombies.
    WaitFor([this] { return TorvekPids().empty(); }, 10'000);
    ReapOrphans();
    if (HasFailure()) {
        std::cout << "brisal's output:\n" << ReadText(folder_ + "/brisal.out") << "\nlog:\n" << LogText() << "\n";
    }
}

// The fixed locale keeps texts independent of the machine's own. Both start methods call this, so
// an override reaches brisal and the demo.
std::map<std::string, std::string> BrisalE2e::Environment() const {
    return {{"DISPLAY", display_},
            {"QT_QPA_PLATFORM", "xcb"},
            {"LANG", "C.UTF-8"},
            {"LC_ALL", "C.UTF-8"},
            {"XDG_CONFIG_HOME", folder_ + "/config"},
            {"XDG_STATE_HOME", folder_ + "/state"},
            {"XDG_RUNTIME_DIR", folder_ + "/runtime"}};
}

// The settings path follows program_, so the file has to be written again under the new name. A
// brisal that already runs is not affected.
void BrisalE2e::UseProgram(const std::string& program) {
    program_ = program;
    PlantSettings("torvek", Script());
}

std::string BrisalE2e::SettingsPath() const {
    return folder_ + "/config/Ostrand/" + fs::path(program_).filename().string() + ".conf";
}

std::string BrisalE2e::LogPath() const {
    return LogPathOf(fs::path(program_).filename().string());
}

std::string BrisalE2e::LogPathOf(const std::string& program) const {
    return folder_ + "/state/Ostrand/" + program + ".log";
}

std::string BrisalE2e::StartEntry() {
    return std::string("Monitor program V") + BRISAL_VERSION_TEXT + " starting";
}

std::string BrisalE2e::StopEntry() {
    return std::string("Monitor program V") + BRISAL_VERSION_TEXT + " stopping";
}

// Written as a person writes the file: each value as it is after its "=".
void BrisalE2e::PlantSettings(const std::string& processName, const std::string& restartAction) {
    fs::create_directories(fs::path(SettingsPath()).parent_path());
    // Replaces the whole file, including anything brisal stored in it. The stream is a temporary,
    // so the file is closed and complete at the end of this statement.
    std::ofstream(SettingsPath(), std::ios::binary | std::ios::trunc)
        << "[General]\nProcessName=" << processName << "\nRestartAction=" << restartAction << "\n";
    ASSERT_TRUE(fs::exists(SettingsPath()));
}

std::optional<std::string> BrisalE2e::StoredSetting(const std::string& name) const {
    std::ifstream file(SettingsPath());
    std::string line;
    while (std::getline(file, line)) {
        // Including the "=" keeps a longer name that starts the same from matching. Sections are
        // ignored and the first match wins.
        if (line.starts_with(name + "=")) {
            return line.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

Child BrisalE2e::StartBrisalProcess(const std::string& program, const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> environment = Environment();
    for (const auto& [name, value] : extra) {
        environment[name] = value;
    }
    return Child({program.empty() ? program_ : program}, environment, folder_ + "/brisal.out");
}

std::string BrisalE2e::CopyBrisalTo(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(BRISAL_E2E_PROGRAM, path, fs::copy_options::overwrite_existing);
    return path;
}

void BrisalE2e::StartBrisal() {
    brisal_ = StartBrisalProcess();
    window_ = 0;
    const bool shown = WaitFor([&] {
        const std::vector<std::uint32_t> windows = screen_->WindowsOf(brisal_.Pid());
        window_ = windows.empty() ? 0 : windows.front();
        // Also stops when brisal has exited, so an early crash does not use up the whole limit.
        // `shown` is then true with no window, hence the second test below.
        return window_ != 0 || !brisal_.Running();
    });
    EXPECT_TRUE(shown && window_ != 0) << "brisal's window did not show";
}

std::string BrisalE2e::Caption() {
    return window_ == 0 ? std::string() : screen_->Title(window_);
}

bool BrisalE2e::WaitForCaption(const std::function<bool(const std::string&)>& condition) {
    const bool came = WaitFor([&] { return condition(Caption()); });
    if (!came) {
        ADD_FAILURE() << "the caption stayed \"" << Caption() << "\"";
    }
    return came;
}

// The box belongs to the same process as the main window, so that one is left out by its id.
// StartBrisal must have set window_ before.
std::uint32_t BrisalE2e::FindBox(const std::string& title) {
    for (const std::uint32_t window : screen_->WindowsOf(brisal_.Pid())) {
        if (window != window_ && screen_->Title(window) == title) {
            return window;
        }
    }
    return 0;
}

std::uint32_t BrisalE2e::WaitForBox(const std::string& title) {
    std::uint32_t box = 0;
    // A timeout leaves `box` at 0 and records no failure; that is left to the caller.
    WaitFor([&] { return (box = FindBox(title)) != 0; });
    return box;
}

bool BrisalE2e::WindowAnswers() {
    return WindowPinger().Ping(window_, kPingLimitMs).has_value();
}

// Two pings after the time, because the one sent first may be taken in the same turn of brisal's
// event loop as a timer that fell due.
bool BrisalE2e::WindowAnswersThrough(int ms) {
    WindowPinger pinger;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int afterTheTime = 0;
    while (afterTheTime < 2) {
        // The clock is read before the ping is sent, so only pings sent after the time count. The
        // comparison adds 1 or 0; with `ms` at 0 the loop sends exactly two.
        afterTheTime += std::chrono::steady_clock::now() >= until;
        if (!pinger.Ping(window_, kPingLimitMs)) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string BrisalE2e::LogText() const {
    return ReadText(LogPath());
}

std::vector<std::string> BrisalE2e::LogEntries() const {
    // The month may be any text without a space. A line without this stamp, such as the
    // continuation of a longer entry, is left out of the entries.
    static const std::regex stamp("^\\d{4}-[^ ]+-\\d{2} \\d{2}:\\d{2}:\\d{2} UTC  ");
    std::vector<std::string> entries;
    std::istringstream lines(LogText());
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, stamp)) {
            entries.push_back(match.suffix());
        }
    }
    return entries;
}

// Compares whole entries and reads the log anew each round. An entry already there counts at once,
// so this cannot tell a second occurrence from the first.
bool BrisalE2e::WaitForLogEntry(const std::string& entry) {
    const bool came = WaitFor([&] {
        const std::vector<std::string> entries = LogEntries();
        return std::find(entries.begin(), entries.end(), entry) != entries.end();
    });
    if (!came) {
        ADD_FAILURE() << "no log entry \"" << entry << "\"";
    }
    return came;
}

Child BrisalE2e::StartTorvek(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{DemoFolder() + "/torvek"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return Child(command, Environment(), folder_ + "/torvek.out");
}

std::uint32_t BrisalE2e::TorvekWindow(pid_t pid) {
    std::uint32_t window = 0;
    WaitFor([&] {
        const std::vector<std::uint32_t> windows = screen_->WindowsOf(pid);
        window = windows.empty() ? 0 : windows.front();
        return window != 0;
    });
    return window;
}

// Matches by executable path, not name, so a torvek from another folder is left alone. The restart
// script itself is not listed, since its executable is the interpreter.
std::vector<pid_t> BrisalE2e::TorvekPids() const {
    std::vector<pid_t> pids;
    const std::string demo = DemoFolder() + "/torvek";
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only the all-digit names in /proc are processes; the check also keeps stol from throwing
        // on names such as "self".
        if (name.find_first_not_of("0123456789") == std::string::npos) {
            const pid_t pid = static_cast<pid_t>(std::stol(name));
            if (ExecutableOf(pid) == demo) {
                pids.push_back(pid);
            }
        }
    }
    return pids;
}

// Space presses the focused button. The call returns once the key is sent, which may be before the
// demo has stopped answering.
void BrisalE2e::ClickHang(std::uint32_t torvekWindow) {
    // The Hang button is the window's only control that takes the focus.
    screen_->PressKeys(torvekWindow, "space");
}

}  // namespace brisal::test
