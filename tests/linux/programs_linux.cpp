/*
 * Starts and supervises the programs that tests need, and asks the X server and the accessibility
 * bus about them. A child is forked, executed and from then on followed through a pidfd, which
 * tells its end and carries the signal that kills it. The virtual screen is built from two such
 * children: the server has to report its display and DISPLAY has to be set before the window
 * manager starts. Its queries each open a short connection to whatever DISPLAY names, so they
 * depend on that variable staying as it was set. The accessibility client stands apart and has to
 * find an application by process id before it can question it.
 */
#include "programs_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "support/deadline_waits_posix.h"

namespace brisal::test {
namespace {

using namespace waits;

// Through syscall(2): the C library's declarations of these are missing or not usable from C++ in
// some versions.
int PidfdOpen(pid_t pid) {
    // The kernel marks a pidfd close-on-exec itself, so programs started later do not inherit it.
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}
int PidfdSendSignal(int pidfd, int signal) {
    // Without a siginfo the kernel fills it in as for kill(2). Sent through the descriptor, the
    // signal cannot hit another process that has got the same number since.
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// xcb hands out replies allocated with malloc, which the caller has to release with free and not
// with delete.
struct FreeDeleter {
    void operator()(void* memory) const noexcept { std::free(memory); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// A connection to the server that DISPLAY names, for as long as the object lives. xcb_connect
// returns an object even when it fails, and that one has to be disconnected too, so the destructor
// makes no distinction. Check Ok before anything else: a failed connection has no setup data for
// Root to read.
struct Connection {
    Connection() : c(xcb_connect(nullptr, nullptr)) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { xcb_disconnect(c); }
    bool Ok() const { return xcb_connection_has_error(c) == 0; }
    xcb_window_t Root() const { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }
    // The 0 asks the server to create an unknown atom, so XCB_NONE means that the request failed
    // and not that the name is new.
    xcb_atom_t Atom(const char* name) const {
        const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : XCB_NONE;
    }
    // A property that is not set comes back with format 0 and gives none, while one that is set
    // but holds nothing gives an empty vector. WindowManagerRuns relies on the difference.
    std::optional<std::vector<std::uint32_t>> Values(xcb_window_t window, xcb_atom_t property) const {
        const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 16), nullptr));
        if (!reply || reply->format != 32) {
            return std::nullopt;
        }
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
        // The length is in bytes and the values have four each: 12 bytes make 3 values.
        return std::vector<std::uint32_t>(data, data + xcb_get_property_value_length(reply.get()) / 4);
    }

    xcb_connection_t* c;
};

}  // namespace

Child::Child(const std::string& path, const std::vector<std::string>& arguments, int flags, const std::string& argv0) {
    // The arguments are laid out before the fork, because the child of a program with several
    // threads may not allocate memory safely before execv. The pointers lead into these strings,
    // so argv must not change once they are taken.
    std::vector<std::string> argv{argv0.empty() ? path : argv0};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& argument : argv) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    int pipeEnds[2] = {-1, -1};
    // When there is no pipe nothing is started: pid_ stays -1 and the object converts to false.
    if ((flags & kCaptureOutput) != 0 && pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return;
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // The setting survives execv. The kernel sends the signal when the thread that forked
        // ends, so a child has to be started from a thread that outlives it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no signal would come any more. The child
        // then has another parent, and gives up.
        if (getppid() != parent) {
            _exit(126);
        }
        if ((flags & kCaptureOutput) != 0) {
            // The copy that dup2 makes is not close-on-exec, so standard output stays open in the
            // new program while both original pipe ends close.
            dup2(pipeEnds[1], STDOUT_FILENO);
        }
        if ((flags & kQuiet) != 0) {
            const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
            dup2(null, STDERR_FILENO);
        }
        execv(path.c_str(), pointers.data());
        // Reached when execv failed. _exit skips the exit handlers and buffered output copied from
        // the test program. The caller sees a child that started and ended with status 127, not
        // one that converts to false.
        _exit(127);
    }
    if ((flags & kCaptureOutput) != 0) {
        // While this process held a write end too, ReadLine would not see the end of the output
        // after the child is gone.
        close(pipeEnds[1]);
        output_ = pipeEnds[0];
    }
    if (pid_ > 0) {
        // Even a child that has ended already can be opened here: nobody has reaped it yet, so the
        // number is still its own.
        pidfd_ = PidfdOpen(pid_);
    }
}

// The source is left with -1 in its number and descriptors, so its destructor neither kills the
// process nor closes anything.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      output_(std::exchange(other.output_, -1)),
      buffered_(std::move(other.buffered_)),
      reaped_(other.reaped_) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // The old process goes first, while pidfd_ is still open for the signal; after that its
        // descriptors can be closed and replaced.
        Kill();
        if (pidfd_ >= 0) {
            close(pidfd_);
        }
        if (output_ >= 0) {
            close(output_);
        }
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::exchange(other.pidfd_, -1);
        output_ = std::exchange(other.output_, -1);
        buffered_ = std::move(other.buffered_);
        reaped_ = other.reaped_;
    }
    return *this;
}

Child::~Child() {
    Kill();
    if (pidfd_ >= 0) {
        close(pidfd_);
    }
    if (output_ >= 0) {
        close(output_);
    }
}

std::optional<std::string> Child::ReadLine(std::chrono::milliseconds limit) {
    // Fixed once for the whole call, so output that trickles in without a line end does not extend
    // the limit.
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        // The buffer comes before the pipe because one read can bring several lines: after
        // "a\nb\nc" two calls return a and b without reading, and c waits for its line end.
        if (const std::size_t end = buffered_.find('\n'); end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        if (output_ < 0 || !WaitReadable(output_, deadline)) {
            return std::nullopt;
        }
        char chunk[256];
        const ssize_t got = read(output_, chunk, sizeof(chunk));
        if (got <= 0) {
            return std::nullopt;
        }
        buffered_.append(chunk, static_cast<std::size_t>(got));
    }
}

bool Child::WaitUntilEnded(std::chrono::milliseconds limit) const {
    // A pidfd becomes readable when its process ends, and polling it does not reap. Once reaped,
    // the answer needs no descriptor.
    return reaped_ || (pidfd_ >= 0 && WaitReadable(pidfd_, Clock::now() + limit));
}

std::optional<int> Child::Reap(std::chrono::milliseconds limit) {
    if (pid_ <= 0 || reaped_ || !WaitUntilEnded(limit)) {
        return std::nullopt;
    }
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) {
        return std::nullopt;
    }
    // From here the number may go to another process, so Kill and a second Reap must leave it
    // alone. pid_ keeps its value, and Pid still returns it.
    reaped_ = true;
    return status;
}

void Child::Kill() {
    if (pid_ > 0 && !reaped_) {
        if (pidfd_ >= 0) {
            PidfdSendSignal(pidfd_, SIGKILL);
        }
        waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }
}

VirtualScreen::VirtualScreen(WindowManager manager, const std::vector<std::string>& serverOptions) {
    // Saved before StartServer replaces it. An unset variable stays none, so that the destructor
    // unsets it again and does not leave it empty.
    if (const char* display = std::getenv("DISPLAY")) {
        previousDisplay_ = display;
    }
    if (StartServer(serverOptions) && manager == WindowManager::Openbox) {
        StartWindowManager();
    }
}

VirtualScreen::~VirtualScreen() {
    // The manager is a client of the server, so it goes first and does not see its connection
    // break.
    manager_.Kill();
    server_.Kill();
    if (previousDisplay_) {
        setenv("DISPLAY", previousDisplay_->c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

// Xvfb writes the number of the display it took to the descriptor it is given: here its standard
// output, which it does not use otherwise. Without -noreset it would start afresh whenever its last
// client leaves, and drop the connections that come meanwhile.
bool VirtualScreen::StartServer(const std::vector<std::string>& options) {
    std::vector<std::string> arguments = {"-displayfd", "1",           "-noreset",  "-screen",
                                          "0",          "1280x800x24", "-nolisten", "tcp"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    server_ = Child("/usr/bin/Xvfb", arguments, Child::kCaptureOutput | Child::kQuiet);
    // Doubles as the wait for the server. If Xvfb cannot be executed or exits, the pipe closes and
    // this returns none without using up the limit. A reported 99 becomes the display :99.
    const std::optional<std::string> number = server_.ReadLine();
    if (!number || number->empty()) {
        error_ = "Xvfb did not report its display";
        return false;
    }
    display_ = ":" + *number;
    setenv("DISPLAY", display_.c_str(), 1);
    return true;
}

bool VirtualScreen::StartWindowManager() {
    manager_ = Child("/usr/bin/openbox", {"--sm-disable"}, Child::kQuiet);
    // An openbox that exits ends the wait early. The same questions are asked again below, because
    // the wait also ends when its time is up.
    WaitUntil([&] { return manager_.WaitUntilEnded(std::chrono::milliseconds(0)) || WindowManagerRuns(); }, kWaitLimit);
    if (manager_.WaitUntilEnded(std::chrono::milliseconds(0)) || !WindowManagerRuns()) {
        error_ = "openbox did not take the screen";
        return false;
    }
    return true;
}

// A window manager has claimed the screen once its check window names itself, and has taken charge
// of the windows once it keeps its client list: a window mapped between the two may stay unmanaged.
bool VirtualScreen::WindowManagerRuns() const {
    const Connection connection;
    if (!connection.Ok()) {
        return false;
    }
    const xcb_atom_t checkAtom = connection.Atom("_NET_SUPPORTING_WM_CHECK");
    const auto check = connection.Values(connection.Root(), checkAtom);
    if (!check || check->size() != 1) {
        return false;
    }
    // The root's property can outlive the manager that set it. If the root names window 0x400001,
    // that window has to exist and name 0x400001 itself.
    const auto self = connection.Values(check->front(), checkAtom);
    return self && self->size() == 1 && self->front() == check->front() &&
           connection.Values(connection.Root(), connection.Atom("_NET_CLIENT_LIST_STACKING"));
}

VirtualScreen::WindowView VirtualScreen::LookAt(std::uint32_t window) const {
    WindowView view;
    const Connection connection;
    if (!connection.Ok()) {
        return view;
    }
    const Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection.c, xcb_get_window_attributes(connection.c, window), nullptr));
    // The server answers a request for an unknown window with an error, which arrives here as a
    // null reply.
    view.exists = attributes != nullptr;
    view.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    if (const auto state = connection.Values(window, connection.Atom("WM_STATE")); state && !state->empty()) {
        view.wmState = state->front();
    }
    return view;
}

std::vector<std::uint32_t> VirtualScreen::ManagedWindows() const {
    const Connection connection;
    if (!connection.Ok()) {
        return {};
    }
    // No window manager and no connection both give an empty list, so an empty result does not
    // prove that a manager runs without windows.
    return connection.Values(connection.Root(), connection.Atom("_NET_CLIENT_LIST_STACKING"))
        .value_or(std::vector<std::uint32_t>{});
}

}  // namespace brisal::test

namespace brisal::test {

struct AccessibleClient::Bus {
    ~Bus() { sd_bus_close_unref(bus); }
    sd_bus* bus = nullptr;
};

AccessibleClient::AccessibleClient(const std::string& address) : bus_(std::make_unique<Bus>()) {
    // The address and the client role have to be set before the start. As a bus client the
    // connection says hello and gets a name, without which the bus would not route its calls. If a
    // step fails, bus goes back to null, which the other methods take as not connected.
    if (sd_bus_new(&bus_->bus) >= 0 && (sd_bus_set_address(bus_->bus, address.c_str()) < 0 ||
                                        sd_bus_set_bus_client(bus_->bus, 1) < 0 || sd_bus_start(bus_->bus) < 0)) {
        bus_->bus = sd_bus_close_unref(bus_->bus);
    }
}

// Defined here because the header just declares Bus, and unique_ptr needs the complete type to
// delete it.
AccessibleClient::~AccessibleClient() = default;

bool AccessibleClient::Attach(pid_t pid) {
    if (!bus_->bus) {
        return false;
    }
    sd_bus_message* list = nullptr;
    if (sd_bus_call_method(bus_->bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                           "org.a11y.atspi.Accessible", "GetChildren", nullptr, &list, "") < 0) {
        return false;
    }
    std::vector<std::string> names;
    const char* name = nullptr;
    const char* path = nullptr;
    sd_bus_message_enter_container(list, SD_BUS_TYPE_ARRAY, "(so)");
    while (sd_bus_message_read(list, "(so)", &name, &path) > 0) {
        // The strings read belong to the message, so they are copied before it is released.
        names.emplace_back(name);
    }
    sd_bus_message_unref(list);
    for (const std::string& candidate : names) {
        sd_bus_message* reply = nullptr;
        std::uint32_t owner = 0;
        // The bus daemon knows which process owns each connection. An application that has left
        // since the list was made fails this call and is passed over.
        const bool read =
            sd_bus_call_method(bus_->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetConnectionUnixProcessID", nullptr, &reply, "s", candidate.c_str()) >= 0 &&
            sd_bus_message_read(reply, "u", &owner) >= 0;
        sd_bus_message_unref(reply);
        if (read && owner == static_cast<std::uint32_t>(pid)) {
            name_ = candidate;
            return true;
        }
    }
    return false;
}

bool AccessibleClient::ReadChildCount() {
    sd_bus_message* reply = nullptr;
    // Without a connection or a successful Attach no call is made. The count in the reply is not
    // read: an error and a time-out both mean no answer.
    const bool answered = bus_->bus && !name_.empty() &&
                          sd_bus_call_method(bus_->bus, name_.c_str(), "/org/a11y/atspi/accessible/root",
                                             "org.freedesktop.DBus.Properties", "Get", nullptr, &reply, "ss",
                                             "org.a11y.atspi.Accessible", "ChildCount") >= 0;
    sd_bus_message_unref(reply);
    return answered;
}

}  // namespace brisal::test
