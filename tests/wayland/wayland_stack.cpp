/*
 * Builds a headless Wayland desktop out of child processes: a session bus, an accessibility bus
 * and a compositor. The constructor starts them in that order, since both later steps need the
 * session bus's address, and the first failure stores an error text and ends what already runs.
 * Programs put on the desktop find it through their environment and belong to the caller, not to
 * the stack. The accessibility queries open a new bus connection on each call and keep nothing
 * between calls. Logs and the bus configuration lie in a temporary folder that the destructor
 * removes after the pieces have ended.
 */
#include "wayland_stack.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <regex>
#include <sstream>
#include <utility>

#include "support/deadline_waits_posix.h"

extern char** environ;

namespace brisal::test {
namespace {

namespace fs = std::filesystem;
using namespace waits;

// A loaded two-core machine may take this long to start a compositor or a bus; every wait ends as
// soon as its condition holds.
constexpr std::chrono::seconds kStartLimit{60};
// How long a piece may take to end after SIGTERM before it is killed.
constexpr std::chrono::seconds kStopLimit{5};

// A file that is missing or cannot be opened reads as empty text, so the callers that poll a log
// need no check for its existence. Reading up to the end of the stream also suits /proc files,
// whose reported size is zero.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The last lines of a piece's output, to say why it did not come up.
std::string Tail(const fs::path& path) {
    const std::string text = ReadText(path);
    const std::size_t keep = 600;
    // Counted in bytes, not lines: of a 1000-byte log this gives "..." and bytes 400 to 999, while
    // a log of 600 bytes or fewer comes back whole.
    return text.size() > keep ? "..." + text.substr(text.size() - keep) : text;
}

struct BusDeleter {
    // Flushing first sends the messages still queued before the connection closes and its
    // reference is dropped.
    void operator()(sd_bus* bus) const noexcept { sd_bus_flush_close_unref(bus); }
};
using UniqueBus = std::unique_ptr<sd_bus, BusDeleter>;

struct MessageDeleter {
    void operator()(sd_bus_message* message) const noexcept { sd_bus_message_unref(message); }
};
using UniqueMessage = std::unique_ptr<sd_bus_message, MessageDeleter>;

// Owns the strings that sd-bus may put into an error. Copying is forbidden because two copies
// would free the same strings; a new object is needed for each call that can fail.
struct BusError {
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&error); }
    // The message stays null when no error was set, and a std::string must not be built from null.
    std::string Text() const { return error.message ? error.message : std::string(); }
    sd_bus_error error = SD_BUS_ERROR_NULL;
};

// A client connection to the bus at the address; null when it cannot be made.
UniqueBus OpenBus(const std::string& address) {
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) {
        return nullptr;
    }
    // Owned from here on, so each early return below releases the connection.
    UniqueBus bus(raw);
    // Being a bus client makes sd-bus say Hello to the daemon and receive a unique name, without
    // which the driver takes no other calls. The timeout is in microseconds: 10'000'000 lets a
    // method call wait 10 seconds for its reply.
    if (sd_bus_set_address(bus.get(), address.c_str()) < 0 || sd_bus_set_bus_client(bus.get(), 1) < 0 ||
        sd_bus_set_method_call_timeout(bus.get(), 10'000'000) < 0 || sd_bus_start(bus.get()) < 0) {
        return nullptr;
    }
    return bus;
}

// A call on the bus driver whose reply is one value of the given type.
template <typename T>
std::optional<T> CallDriver(sd_bus* bus, const char* method, const char* argument, const char* replyType) {
    // T must have exactly the size that replyType stands for, as sd-bus writes through an untyped
    // pointer: "u" needs a std::uint32_t. The value is returned after the reply is released, so a
    // type that points into the message, such as a string, would dangle.
    BusError error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                           &error.error, &raw, "s", argument) < 0) {
        return std::nullopt;
    }
    UniqueMessage reply(raw);
    T value{};
    if (sd_bus_message_read(reply.get(), replyType, &value) < 0) {
        return std::nullopt;
    }
    return value;
}

// The session bus's only configuration: its own socket folder, no activation of the machine's
// services, everyone may talk to everyone (all clients are the tests' own).
std::string SessionBusConfig(const fs::path& folder) {
    // With "unix:dir=" the daemon picks the socket's name in the folder itself, so its address is
    // known only once it has printed it.
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" +
           folder.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

}  // namespace

// Leading a session of its own, a program ends together with whatever it started itself (the
// accessibility bus's daemon and registry, XWayland, the shell's helpers).
WaylandStack::Program::Program(std::vector<std::string> argv,
                               const std::map<std::string, std::optional<std::string>>& environment,
                               const fs::path& log,
                               int reportFd)
    : name_(argv.front()), log_(log) {
    // The child's environment is this process's own with the given changes laid over it; the map
    // makes sure that each variable occurs once.
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Only the first equals sign separates: "A=b=c" becomes the variable A with the value
        // "b=c".
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) {
            merged[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    // A value replaces or adds the variable, while nullopt removes it, which is not the same as
    // setting it to an empty text.
    for (const auto& [variable, value] : environment) {
        if (value) {
            merged[variable] = *value;
        } else {
            merged.erase(variable);
        }
    }
    std::vector<std::string> envText;
    for (const auto& [variable, value] : merged) {
        envText.push_back(variable + "=" + value);
    }
    // The pointers lead into the strings of argv and envText, so neither vector may change before
    // the exec. Both lists are built ahead of the fork because the child should not allocate
    // memory: another thread could have held the allocator's lock at that moment.
    std::vector<char*> args;
    for (std::string& argument : argv) {
        args.push_back(argument.data());
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : envText) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    // Close-on-exec applies to this descriptor only; the copies that dup2 makes in the child do
    // not inherit the flag and stay open as the program's output.
    const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // The child becomes the leader of a new process group whose number is its own pid, which
        // is what lets the destructor signal -pid_ and reach its helpers too.
        setsid();
        // Ends with the test program even when that one is killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal is sent only for a parent that dies after the prctl call. If it died
        // between fork and prctl, the child already has another parent and must leave by itself.
        if (getppid() != parent) {
            _exit(126);
        }
        const int input = open("/dev/null", O_RDONLY);
        dup2(input, STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        if (reportFd >= 0) {
            // Clears close-on-exec in the child alone, as the flag belongs to each process's own
            // descriptor. The program inherits the descriptor, while others that the parent starts
            // do not.
            fcntl(reportFd, F_SETFD, 0);
        }
        // The program is looked up in the PATH of this process, not in the one passed in envp. The
        // exec returns only on failure, and 127 is the shell's code for a command that was not
        // found.
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    if (output >= 0) {
        close(output);
    }
    if (pid_ > 0) {
        // A pidfd becomes readable when its process ends, which allows waiting with a deadline
        // without reaping it. The pid cannot be given to another process meanwhile, because the
        // child stays unreaped until the destructor.
        pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    }
}
// The whole session gets SIGTERM, then SIGKILL when it lingers; the program itself is reaped.
WaylandStack::Program::~Program() {
    // After a failed fork pid_ is -1, and there is nothing to signal or reap.
    if (pid_ <= 0) {
        return;
    }
    kill(-pid_, SIGTERM);
    // A program a test stopped gets the signal only once it runs again.
    kill(-pid_, SIGCONT);
    // Without a pidfd the end cannot be waited for with a limit, so the group is killed at once.
    // Otherwise it has kStopLimit to end by itself, and the waitpid below cannot block for long
    // either way.
    if (pidfd_ < 0 || !WaitReadable(pidfd_, Clock::now() + kStopLimit)) {
        kill(-pid_, SIGKILL);
    }
    waitpid(pid_, nullptr, 0);
    // Its helpers outlive it by a moment at most; a lingering one is ended here.
    kill(-pid_, SIGKILL);
    if (pidfd_ >= 0) {
        close(pidfd_);
    }
}

// A poll with a zero timeout returns 0 while the process lives. An ended but unreaped program
// counts as not running, and so does one for which no pidfd could be opened.
bool WaylandStack::Program::Running() const {
    pollfd ended{pidfd_, POLLIN, 0};
    return pidfd_ >= 0 && poll(&ended, 1, 0) == 0;
}

std::string WaylandStack::Program::Gone() const {
    return name_ + " ended: " + Tail(log_);
}

WaylandStack::WaylandStack(Options options) {
    // Numbered, so that stacks of one test program never share a folder.
    static int stacks = 0;
    // The first stack of process 4711 gets "brisal-wayland-4711-1", the second one
    // "brisal-wayland-4711-2".
    folder_ =
        fs::temp_directory_path() / ("brisal-wayland-" + std::to_string(getpid()) + "-" + std::to_string(++stacks));
    std::error_code error;
    // A killed test program leaves its folder behind, and a later one may get the same pid; old
    // logs would then be read as those of the new pieces.
    fs::remove_all(folder_, error);
    fs::create_directories(RuntimeFolder(), error);
    // The compositor refuses a runtime folder that others may enter.
    if (error || chmod(RuntimeFolder().c_str(), 0700) != 0) {
        Fail("cannot make " + RuntimeFolder().string());
        return;
    }
    // The && stops at the first step that fails. Each step has then already called Fail, so the
    // result is not needed here.
    StartSessionBus() && StartAccessibilityBus() && StartCompositor(options);
}

WaylandStack::~WaylandStack() {
    // The last started goes first, so that no piece loses the bus it depends on while it still
    // runs; a vector's own destructor does not promise this order. The folder with their logs is
    // removed only afterwards.
    while (!pieces_.empty()) {
        pieces_.pop_back();
    }
    for (const auto& [variable, value] : exported_) {
        if (value) {
            setenv(variable.c_str(), value->c_str(), 1);
        } else {
            unsetenv(variable.c_str());
        }
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

// The text is taken by value and complete before the pieces go, so it may quote their logs. The
// constant false lets a start step end with "return Fail(...)".
bool WaylandStack::Fail(std::string why) {
    error_ = std::move(why);
    while (!pieces_.empty()) {
        pieces_.pop_back();
    }
    return false;
}

bool WaylandStack::StartSessionBus() {
    const fs::path config = folder_ / "session.conf";
    // The temporary stream is closed at the end of this statement, so the file is fully written
    // before the daemon reads it.
    std::ofstream(config) << SessionBusConfig(folder_);
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return Fail("no pipe for dbus-daemon's address");
    }
    pieces_.push_back(std::make_unique<Program>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(), "--nofork",
                                 "--print-address=" + std::to_string(ends[1])},
        std::map<std::string, std::optional<std::string>>{}, folder_ / "session-bus.log", ends[1]));
    // The daemon must hold the only write end. With this one open, a daemon that dies early would
    // cause no end of file, and the loop below would wait for the whole start limit.
    close(ends[1]);
    const Clock::time_point deadline = Clock::now() + kStartLimit;
    std::string address;
    char c = 0;
    // Ends at the newline after the address, at end of file when the daemon has gone, or at the
    // deadline. Reading single bytes keeps the newline and anything after it out of the address.
    while (WaitReadable(ends[0], deadline) && read(ends[0], &c, 1) == 1 && c != '\n') {
        address += c;
    }
    close(ends[0]);
    if (address.empty()) {
        return Fail(pieces_.back()->Pid() > 0 ? pieces_.back()->Gone() : "cannot start dbus-daemon");
    }
    sessionBus_ = address;
    return true;
}

bool WaylandStack::StartAccessibilityBus() {
    pieces_.push_back(std::make_unique<Program>(
        std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
        std::map<std::string, std::optional<std::string>>{{"DBUS_SESSION_BUS_ADDRESS", sessionBus_},
                                                          {"XDG_RUNTIME_DIR", RuntimeFolder().string()},
                                                          {"DISPLAY", std::nullopt},
                                                          {"WAYLAND_DISPLAY", std::nullopt}},
        folder_ / "accessibility-bus.log"));
    Program& launcher = *pieces_.back();
    const UniqueBus session = OpenBus(sessionBus_);
    if (!session) {
        return Fail("cannot connect to the session bus " + sessionBus_);
    }
    // The launcher answers once it has registered its name and its bus runs.
    const bool answered = WaitUntil(
        [&] {
            // A launcher that has ended will never answer, so the wait is cut short by true. The
            // check after the wait recognizes this case by the address that is still empty.
            if (!launcher.Running()) {
                return true;
            }
            BusError error;
            sd_bus_message* raw = nullptr;
            if (sd_bus_call_method(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                   &error.error, &raw, "") < 0) {
                // The call fails as long as nobody owns the name on the session bus; false means
                // to ask again until the limit.
                return false;
            }
            UniqueMessage reply(raw);
            const char* address = nullptr;
            if (sd_bus_message_read(reply.get(), "s", &address) >= 0 && address != nullptr) {
                // The text read from the reply belongs to the message and vanishes with it, so it
                // is copied into the member here.
                accessibilityBus_ = address;
            }
            return !accessibilityBus_.empty();
        },
        kStartLimit);
    if (!answered || accessibilityBus_.empty()) {
        return Fail(launcher.Running() ? "org.a11y.Bus.GetAddress did not answer" : launcher.Gone());
    }
    // The registry is started on demand by the accessibility bus; asking for it now keeps its start
    // out of the first test's timing.
    const UniqueBus accessibility = OpenBus(accessibilityBus_);
    if (!accessibility) {
        return Fail("cannot connect to the accessibility bus " + accessibilityBus_);
    }
    BusError error;
    sd_bus_message* raw = nullptr;
    // The arguments "su" are the service's name and flags, which the bus protocol wants as 0. The
    // driver replies after the service has taken its name, so a success means that the registry is
    // there.
    if (sd_bus_call_method(accessibility.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "StartServiceByName", &error.error, &raw, "su", "org.a11y.atspi.Registry", 0u) < 0) {
        return Fail("the accessibility registry did not start: " + error.Text());
    }
    sd_bus_message_unref(raw);
    return true;
}

// The compositor's socket, named the same whichever compositor serves it.
constexpr const char* kSocket = "brisal-wayland";

bool WaylandStack::StartCompositor(const Options& options) {
    if (options.compositor == Compositor::Mutter) {
        return StartMutter(options);
    }
    const std::string socket = kSocket;
    const fs::path log = folder_ / "weston.log";
    std::vector<std::string> argv{
        "weston",       "--backend=headless-backend.so", "--socket=" + socket, "--idle-time=0", "--width=1024",
        "--height=768", "--log=" + log.string()};
    if (options.xwayland) {
        argv.emplace_back("--xwayland");
    }
    if (options.screenshots) {
        // The headless output's default renderer draws nothing, so a picture would never come;
        // and only with its debug protocol does the compositor let a client take one.
        argv.emplace_back("--use-pixman");
        argv.emplace_back("--debug");
    }
    // DISPLAY and WAYLAND_DISPLAY are removed so that the compositor has no way to the desktop the
    // test was started from. Its own log goes to weston.log, its standard output and errors to
    // weston.out.
    pieces_.push_back(std::make_unique<Program>(
        argv,
        std::map<std::string, std::optional<std::string>>{{"DBUS_SESSION_BUS_ADDRESS", sessionBus_},
                                                          {"XDG_RUNTIME_DIR", RuntimeFolder().string()},
                                                          {"DISPLAY", std::nullopt},
                                                          {"WAYLAND_DISPLAY", std::nullopt}},
        folder_ / "weston.out"));
    // From "xserver listening on display :1" the group takes ":1", which is the form DISPLAY
    // needs.
    static const std::regex listening("xserver listening on display (:[0-9]+)");
    return WaitForSocket(*pieces_.back(), log, [&] {
        std::smatch match;
        const std::string text = ReadText(log);
        if (options.xwayland && std::regex_search(text, match, listening)) {
            xDisplay_ = match[1];
        }
        // Without XWayland the socket alone is enough; with it the compositor counts as ready only
        // once its display number is in the log.
        return !options.xwayland || !xDisplay_.empty();
    });
}

// GNOME's compositor as its session runs it, with a virtual monitor and without a GPU (it renders
// in software then), and with XWayland when asked (in the /tmp/.X11-unix that the test command
// makes as it insists). Its settings come from memory, so the user's own are neither read nor
// changed.
bool WaylandStack::StartMutter(const Options& options) {
    const fs::path log = folder_ / "mutter.out";
    std::vector<std::string> argv{"mutter",    "--headless",
                                  "--wayland", "--virtual-monitor",
                                  "1024x768",  std::string("--wayland-display=") + kSocket};
    if (!options.xwayland) {
        argv.emplace_back("--no-x11");
    }
    pieces_.push_back(std::make_unique<Program>(
        argv,
        std::map<std::string, std::optional<std::string>>{{"DBUS_SESSION_BUS_ADDRESS", sessionBus_},
                                                          {"XDG_RUNTIME_DIR", RuntimeFolder().string()},
                                                          {"GSETTINGS_BACKEND", "memory"},
                                                          {"DISPLAY", std::nullopt},
                                                          {"WAYLAND_DISPLAY", std::nullopt}},
        log));
    // Its XWayland lets in only clients with the cookie it writes to the runtime folder.
    static const std::regex listening("Using public X11 display (:[0-9]+)");
    return WaitForSocket(*pieces_.back(), log, [&] {
        std::smatch match;
        const std::string text = ReadText(log);
        // The cookie's file is searched for at each poll until it is found. The display is taken
        // only after that, so a set xDisplay_ implies that clients also know the cookie. A folder
        // that cannot be read gives an empty iteration here, not an exception.
        if (options.xwayland && xAuthority_.empty()) {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(RuntimeFolder(), error)) {
                if (entry.path().filename().string().starts_with(".mutter-Xwaylandauth.")) {
                    xAuthority_ = entry.path().string();
                }
            }
        }
        if (options.xwayland && !xAuthority_.empty() && std::regex_search(text, match, listening)) {
            xDisplay_ = match[1];
        }
        return !options.xwayland || !xDisplay_.empty();
    });
}

bool WaylandStack::WaitForSocket(Program& compositor, const fs::path& log, const std::function<bool()>& ready) {
    const fs::path path = RuntimeFolder() / kSocket;
    // The wait also ends when the compositor has died, so the line below has to tell the two
    // outcomes apart. The ready callback runs only once the socket exists.
    const bool up = WaitUntil([&] { return !compositor.Running() || (fs::exists(path) && ready()); }, kStartLimit);
    if (!up || !compositor.Running()) {
        return Fail(compositor.Running() ? "the compositor made no socket in time: " + Tail(log)
                                         : compositor.Gone() + Tail(log));
    }
    // Wayland clients accept an absolute path here and then do not look into XDG_RUNTIME_DIR.
    waylandDisplay_ = path.string();
    return true;
}

std::map<std::string, std::string> WaylandStack::Environment() const {
    std::map<std::string, std::string> environment{{"DBUS_SESSION_BUS_ADDRESS", sessionBus_},
                                                   {"WAYLAND_DISPLAY", waylandDisplay_},
                                                   {"XDG_RUNTIME_DIR", RuntimeFolder().string()},
                                                   {"XDG_SESSION_TYPE", "wayland"}};
    // The X variables are present only when there is something to name, so callers can tell from a
    // missing DISPLAY that this desktop has no X server.
    if (!xDisplay_.empty()) {
        environment["DISPLAY"] = xDisplay_;
    }
    if (!xAuthority_.empty()) {
        environment["XAUTHORITY"] = xAuthority_;
    }
    return environment;
}

void WaylandStack::ExportEnvironment() {
    std::map<std::string, std::string> environment = Environment();
    if (xDisplay_.empty()) {
        // No X server of this desktop: a DISPLAY left from elsewhere would lead programs there.
        environment.emplace("DISPLAY", std::string());
    }
    for (const auto& [variable, value] : environment) {
        // Only the first export saves the outer value. A second call would find this stack's own
        // settings in the environment and, by saving them, make the destructor restore a desktop
        // that is gone. A variable that was unset is kept as nullopt and unset again later.
        if (exported_.find(variable) == exported_.end()) {
            const char* previous = std::getenv(variable.c_str());
            exported_[variable] = previous ? std::optional<std::string>(previous) : std::nullopt;
        }
        if (value.empty()) {
            unsetenv(variable.c_str());
        } else {
            setenv(variable.c_str(), value.c_str(), 1);
        }
    }
}

// Gives one entry for each connection, so a process with two connections appears twice. A bus that
// cannot be reached gives an empty list, which a waiting caller takes for "not yet".
std::vector<pid_t> WaylandStack::AccessibleProcesses() const {
    std::vector<pid_t> pids;
    const UniqueBus bus = OpenBus(accessibilityBus_);
    if (!bus) {
        return pids;
    }
    BusError error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListNames", &error.error, &raw, "") < 0) {
        return pids;
    }
    UniqueMessage reply(raw);
    char** names = nullptr;
    if (sd_bus_message_read_strv(reply.get(), &names) < 0 || names == nullptr) {
        return pids;
    }
    const char* self = nullptr;
    sd_bus_get_unique_name(bus.get(), &self);
    for (char** name = names; *name != nullptr; ++name) {
        // Every connection has one unique name (":1.N"); our own is not an application.
        if ((*name)[0] == ':' && (self == nullptr || std::strcmp(*name, self) != 0)) {
            // A client may leave between the listing and this question; the call then yields
            // nullopt and the client is skipped.
            if (const auto pid = CallDriver<std::uint32_t>(bus.get(), "GetConnectionUnixProcessID", *name, "u")) {
                pids.push_back(static_cast<pid_t>(*pid));
            }
        }
        // sd_bus_message_read_strv hands over both the array and its strings, so each string is
        // freed here and the array after the loop.
        std::free(*name);
    }
    std::free(names);
    return pids;
}

// Walks the accessible tree breadth first, at most depth levels below the root. The root's own
// name is not included: a depth of 1 gives the names of its children, 2 adds those of the
// grandchildren. What cannot be read is left out and does not end the walk.
std::vector<std::string> WaylandStack::AccessibleNames(pid_t pid, int depth) const {
    std::vector<std::string> names;
    const UniqueBus bus = OpenBus(accessibilityBus_);
    if (!bus) {
        return names;
    }
    BusError error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListNames", &error.error, &raw, "") < 0) {
        return names;
    }
    UniqueMessage listed(raw);
    char** list = nullptr;
    if (sd_bus_message_read_strv(listed.get(), &list) < 0 || list == nullptr) {
        return names;
    }
    std::vector<std::string> connections;
    for (char** name = list; *name != nullptr; ++name) {
        // An empty optional never equals a pid, so a connection that has just closed is dropped
        // here too.
        if ((*name)[0] == ':' && CallDriver<std::uint32_t>(bus.get(), "GetConnectionUnixProcessID", *name, "u") ==
                                     static_cast<std::uint32_t>(pid)) {
            connections.emplace_back(*name);
        }
        std::free(*name);
    }
    std::free(list);
    // Level by level from each connection's root.
    std::vector<std::pair<std::string, std::string>> level;
    for (const std::string& connection : connections) {
        level.emplace_back(connection, "/org/a11y/atspi/accessible/root");
    }
    for (int down = 0; down < depth && !level.empty(); ++down) {
        std::vector<std::pair<std::string, std::string>> next;
        for (const auto& [owner, path] : level) {
            BusError childError;
            sd_bus_message* childrenRaw = nullptr;
            if (sd_bus_call_method(bus.get(), owner.c_str(), path.c_str(), "org.a11y.atspi.Accessible", "GetChildren",
                                   &childError.error, &childrenRaw, "") < 0) {
                continue;
            }
            UniqueMessage children(childrenRaw);
            // The reply is an array of pairs of bus name and object path. The bus name is kept
            // with each path because a child may live on another connection than its parent.
            if (sd_bus_message_enter_container(children.get(), 'a', "(so)") < 0) {
                continue;
            }
            const char* childOwner = nullptr;
            const char* childPath = nullptr;
            // The read returns 0 at the end of the array and a negative number on an error, and
            // either ends the loop. Both texts point into the reply, so they are copied into next
            // before it is released.
            while (sd_bus_message_read(children.get(), "(so)", &childOwner, &childPath) > 0) {
                next.emplace_back(childOwner, childPath);
            }
        }
        for (const auto& [owner, path] : next) {
            BusError nameError;
            char* name = nullptr;
            if (sd_bus_get_property_string(bus.get(), owner.c_str(), path.c_str(), "org.a11y.atspi.Accessible", "Name",
                                           &nameError.error, &name) >= 0) {
                // An object without a name adds an empty text. One whose name cannot be read adds
                // nothing, but it stays in next, so its children are still visited.
                names.emplace_back(name);
                std::free(name);
            }
        }
        level = std::move(next);
    }
    return names;
}

bool WaylandStack::SaveScreen(const fs::path& png) const {
    const fs::path shots = folder_ / "shots";
    std::error_code error;
    // Pictures of an earlier call must go, as the search below takes the first PNG file it meets.
    fs::remove_all(shots, error);
    fs::create_directories(shots, error);
    // The screenshooter names its picture by the time, in the folder it runs in.
    std::string command = "cd '" + shots.string() + "' && env";
    for (const auto& [variable, value] : Environment()) {
        command += " " + variable + "='" + value + "'";
    }
    // The limit of 30 seconds keeps a compositor that never answers from blocking the test;
    // timeout then exits with a code other than 0, which counts as a failure below.
    command += " timeout 30 weston-screenshooter >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        return false;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(shots, error)) {
        if (entry.path().extension() == ".png") {
            // A copy, not a rename, because the target may lie on another file system than the
            // temporary folder.
            fs::copy_file(entry.path(), png, fs::copy_options::overwrite_existing, error);
            return !error;
        }
    }
    return false;
}

// The pid must be that of the process that connects to the accessibility bus itself; a wrapper
// that starts the real program as a child would never be found.
bool WaylandStack::WaitUntilAccessible(pid_t pid, std::chrono::milliseconds limit) const {
    return WaitUntil(
        [&] {
            const std::vector<pid_t> pids = AccessibleProcesses();
            return std::find(pids.begin(), pids.end(), pid) != pids.end();
        },
        limit);
}

std::unique_ptr<WaylandStack::Program> WaylandStack::Start(
    const std::vector<std::string>& argv,
    const std::map<std::string, std::optional<std::string>>& extra) const {
    // Later layers win: first DISPLAY is removed, then the desktop's variables are set, then the
    // caller's extra ones. On a desktop without XWayland the DISPLAY of the outer session thus
    // stays hidden unless the caller sets one.
    std::map<std::string, std::optional<std::string>> environment{{"DISPLAY", std::nullopt}};
    for (const auto& [variable, value] : Environment()) {
        environment[variable] = value;
    }
    for (const auto& [variable, value] : extra) {
        environment[variable] = value;
    }
    // The counter keeps apart the logs of programs started twice: "/usr/bin/demo" started as the
    // third program writes to "demo-3.log".
    const std::string name = fs::path(argv.front()).filename().string() + "-" + std::to_string(++started_) + ".log";
    return std::make_unique<Program>(argv, environment, folder_ / name);
}

// Reads which libraries the process has mapped at this moment, so one that it loads later is
// missing. The result holds file names without folders, and dispatch may be null when the caller
// does not want the second set.
std::optional<std::set<std::string>> OpenGlLibrariesOf(pid_t pid, std::set<std::string>* dispatch) {
    std::set<std::string> libraries;
    bool anyLibrary = false;
    std::istringstream maps(ReadText("/proc/" + std::to_string(pid) + "/maps"));
    for (std::string line; std::getline(maps, line);) {
        // The path is the last column and the first slash of a line begins it. Anonymous memory
        // and entries such as "[heap]" have none and are skipped.
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos) {
            continue;
        }
        const std::string path = line.substr(slash);
        const std::string file = fs::path(path).filename().string();
        anyLibrary = anyLibrary || file.find(".so") != std::string::npos;
        const auto named = [&file](std::initializer_list<const char*> parts) {
            return std::any_of(parts.begin(), parts.end(),
                               [&file](const char* part) { return file.find(part) != std::string::npos; });
        };
        // This test must come first, as the broader names below would match these files too:
        // "libEGL.so.1" goes to dispatch, while "libEGL_mesa.so.0" falls through to libraries.
        // With a null dispatch such a file is still kept out of the result.
        if (named({"libEGL.so.", "libGLX.so.", "libOpenGL.so.", "libGLdispatch.so."})) {
            if (dispatch) {
                dispatch->insert(file);
            }
        } else if (named({"libEGL", "libGL", "_dri.so", "libLLVM", "libgbm", "libwayland-egl", "libQt6OpenGL",
                          "gl-integration"}) ||
                   path.find("/wayland-graphics-integration-client/") != std::string::npos) {
            // A library is mapped in several pieces and so fills several lines; the set keeps its
            // name once.
            libraries.insert(file);
        }
    }
    // A running dynamically linked program has at least one library mapped. None at all means that
    // the maps could not be read or the process has gone, which must not pass for "uses no
    // OpenGL", the meaning of an empty set.
    if (!anyLibrary) {
        return std::nullopt;
    }
    return libraries;
}

}  // namespace brisal::test
