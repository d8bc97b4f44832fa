// The Linux system part of one watch cycle, each beside the bare system calls it is made of: the
// process list from /proc at 1,000 processes, one probe of a live X11 window, and one probe of a
// live application on the accessibility bus. Prints the ratios.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "probe/process_system.h"
#include "programs_linux.h"
#include "ratio_reporter.h"
#include "watch/process_list.h"
#include "wayland_stack.h"

namespace brisal {
namespace {

namespace fs = std::filesystem;

// Pairs each part of a Linux watch cycle with a hand-written version of the same work, times both
// and divides one time by the other. main first builds the sleeping programs, the desktop
// application and the X11 window into globals, since the benchmark functions take only a State and
// fetch their targets from there. The window and application fixtures probe their target once
// beforehand and report failure as a zero handle. The benchmarks turn that zero into a skipped
// run, which the reporter turns into exit code 1.
constexpr std::size_t kProcessCount = 1'000;
constexpr unsigned kProbeLimitMs = 15'000;

// kProcessCount sleeping programs, each under a name of its own (a link to sleep), beside whatever
// else runs; they end with the benchmark.
class ManyProcesses {
  public:
    ManyProcesses() : folder_(fs::temp_directory_path() / ("brisal-bench-" + std::to_string(getpid()))) {
        fs::create_directories(folder_);
        std::uint32_t state = 12345;
        for (std::size_t i = 0; i < kProcessCount; ++i) {
            // Unsigned arithmetic wraps at 32 bits, and the fixed seed gives the same names on
            // every run: the first state is 3554416254, so the first file is program-16254-0. The
            // index at the end keeps names distinct even when two states share their last five
            // digits.
            state = state * 1'103'515'245u + 12'345u;
            const fs::path name = folder_ / ("program-" + std::to_string(state % 100'000) + "-" + std::to_string(i));
            std::error_code error;
            // A symbolic link would not do, because /proc/<pid>/exe shows the resolved path and
            // every program would appear as sleep. A hard link cannot cross file systems, so a
            // failure here falls back to a copy; the error_code overload keeps it from throwing.
            fs::create_hard_link("/bin/sleep", name, error);
            if (error) {
                fs::copy_file("/bin/sleep", name, error);
            }
            Start(name);
        }
    }
    ManyProcesses(const ManyProcesses&) = delete;
    ManyProcesses& operator=(const ManyProcesses&) = delete;
    ~ManyProcesses() {
        // All are signalled before any is waited for, so they die side by side rather than one
        // after another. The waits then reap them, so none stays in /proc as a zombie.
        for (const pid_t pid : pids_) {
            kill(pid, SIGKILL);
        }
        for (const pid_t pid : pids_) {
            waitpid(pid, nullptr, 0);
        }
        fs::remove_all(folder_);
    }

  private:
    void Start(const fs::path& program) {
        // Read before the fork, so that the child can compare it with the parent it finds later.
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The death signal covers only a parent that dies after prctl. If the parent died
            // between fork and prctl, the child already has another parent and must end itself, or
            // it would sleep on for its 3600 seconds.
            if (getppid() != parent) {
                _exit(126);
            }
            execl(program.c_str(), program.c_str(), "3600", static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers and the flushing of
            // stdio buffers that the child copied from the benchmark.
            _exit(127);
        }
        // A failed fork returns -1, which must not get into pids_: kill(-1, SIGKILL) in the
        // destructor would signal every process this user may signal.
        if (pid > 0) {
            pids_.push_back(pid);
        }
    }

    fs::path folder_;
    std::vector<pid_t> pids_;
};

// A bare X11 window that answers pings, on a virtual screen of its own.
class LiveWindow {
  public:
    // screen_ is declared before program_, so the virtual screen is up before the program starts
    // and goes only after the program has ended. The program's first output line is read as its
    // window id in decimal; no line, or one that is not a number, leaves the id at 0.
    LiveWindow() : program_(BRISAL_XCB_WINDOW, {}, test::Child::kCaptureOutput) {
        if (const std::optional<std::string> line = program_.ReadLine()) {
            std::istringstream(*line) >> window_;
        }
        if (!screen_.Ready() || window_ == 0 || !SystemProcesses().ProbeWindow(window_, kProbeLimitMs)) {
            std::fprintf(stderr, "No live window to probe: %s\n", screen_.Error().c_str());
            window_ = 0;
        }
    }
    std::uint32_t Window() const { return window_; }

  private:
    test::VirtualScreen screen_;
    test::Child program_;
    std::uint32_t window_ = 0;
};

// zenity as a native Wayland client on a desktop of its own, found on its accessibility bus, and a
// plain client of that bus beside the seam's.
class LiveApplication {
  public:
    // Returns early when the desktop does not come up, leaving handle_ at 0 and client_ null.
    LiveApplication() : stack_({}) {
        if (!stack_.Ready()) {
            std::fprintf(stderr, "No Wayland desktop: %s\n", stack_.Error().c_str());
            return;
        }
        stack_.ExportEnvironment();
        program_ = test::Child("/usr/bin/zenity", {"--info", "--text=Brisal's benchmark"}, test::Child::kQuiet);
        client_ = std::make_unique<test::AccessibleClient>(stack_.AccessibilityBus());
        const std::vector<std::uint32_t> pid{static_cast<std::uint32_t>(program_.Pid())};
        // It joins the bus a moment after it starts.
        const auto deadline = std::chrono::steady_clock::now() + test::kWaitLimit;
        // The search stands before the clock in the condition, so it runs at least once, and the
        // deadline counts only after a search that found nothing. One pid is asked for, so the
        // front entry is its result.
        while ((handle_ = SystemProcesses().FindProcessWindows(pid).front()) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const bool found = handle_ != 0;
        if (!found || !client_->Attach(program_.Pid()) || !SystemProcesses().ProbeWindow(handle_, kProbeLimitMs)) {
            std::fprintf(stderr, "No live application to probe\n");
            // Cleared even when the application was found, so that a nonzero handle means that
            // search, attachment and probe all worked.
            handle_ = 0;
        }
    }
    WindowHandle Handle() const { return handle_; }
    // Valid only while Handle() is nonzero; without a desktop there is no client to refer to.
    test::AccessibleClient& Client() { return *client_; }

  private:
    test::WaylandStack stack_;
    test::Child program_;
    std::unique_ptr<test::AccessibleClient> client_;
    WindowHandle handle_ = 0;
};

std::unique_ptr<ManyProcesses> processes;
std::unique_ptr<LiveWindow> liveWindow;
std::unique_ptr<LiveApplication> liveApplication;

void ProcessListFromProc(benchmark::State& state) {
    ProcessList list;
    for (auto _ : state) {
        GetProcessList(list, Duplicates::Accept, SystemProcesses());
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["processes"] = static_cast<double>(list.size());
    // Only a lower bound can be checked, as the machine's other processes are in the list too.
    if (list.size() < kProcessCount) {
        state.SkipWithError("the list misses processes started for it");
    }
}

// readdir over /proc and readlink of each process's exe, the first argument where that is refused,
// into a list of names.
void BareProcWalk(benchmark::State& state) {
    std::vector<std::pair<std::string, std::uint32_t>> names;
    for (auto _ : state) {
        // Keeps the capacity, so later rounds do not pay again for growing the vector.
        names.clear();
        DIR* proc = opendir("/proc");
        if (!proc) {
            state.SkipWithError("no /proc");
            break;
        }
        // The descriptor belongs to the directory stream: closedir closes it, and it must not be
        // closed separately.
        const int procFd = dirfd(proc);
        while (const dirent* item = readdir(proc)) {
            // Process directories are named by their pid; other entries, such as self or meminfo,
            // start with a letter or a dot.
            if (item->d_name[0] < '0' || item->d_name[0] > '9') {
                continue;
            }
            char link[PATH_MAX];
            const ssize_t length = readlinkat(procFd, (std::string(item->d_name) + "/exe").c_str(), link, sizeof(link));
            if (length > 0) {
                // readlinkat writes no terminating zero, so the length must bound the text. A path
                // without a slash is kept whole, because npos + 1 wraps to 0.
                const std::string_view path(link, static_cast<std::size_t>(length));
                names.emplace_back(path.substr(path.find_last_of('/') + 1),
                                   static_cast<std::uint32_t>(std::strtoul(item->d_name, nullptr, 10)));
            } else if (errno == EACCES || errno == EPERM) {
                const int fd = openat(procFd, (std::string(item->d_name) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
                char arguments[PATH_MAX];
                const ssize_t got = fd >= 0 ? read(fd, arguments, sizeof(arguments)) : -1;
                if (fd >= 0) {
                    close(fd);
                }
                if (got > 0) {
                    names.emplace_back(arguments, 0);
                }
            }
        }
        closedir(proc);
        benchmark::DoNotOptimize(names.data());
    }
    state.counters["processes"] = static_cast<double>(names.size());
}

void ProbeWindow(benchmark::State& state) {
    const WindowHandle window = liveWindow->Window();
    if (window == 0) {
        state.SkipWithError("no live window");
        return;
    }
    for (auto _ : state) {
        if (!SystemProcesses().ProbeWindow(window, kProbeLimitMs)) {
            state.SkipWithError("the window did not answer");
            break;
        }
    }
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    // A null reply, as after a lost connection, becomes XCB_NONE. The reply is allocated by xcb
    // and freed by the caller.
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
}

// The window's WM_PROTOCOLS read, the root's notices selected, the ping sent, its answer awaited,
// the notices deselected: on a connection of its own, with nothing checked that need not be.
void BareProbe(benchmark::State& state) {
    const xcb_window_t window = liveWindow->Window();
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (window == 0 || xcb_connection_has_error(c)) {
        // xcb_connect returns an object even on failure, and that too has to be released.
        xcb_disconnect(c);
        state.SkipWithError("no live window");
        return;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t wmProtocols = Atom(c, "WM_PROTOCOLS");
    const xcb_atom_t netWmPing = Atom(c, "_NET_WM_PING");
    std::uint32_t timestamp = 1;
    for (auto _ : state) {
        // The value is thrown away; waiting for the reply is what costs the round trip.
        std::free(xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, wmProtocols, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr));
        const std::uint32_t listen = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &listen);
        xcb_client_message_event_t ping{};
        ping.response_type = XCB_CLIENT_MESSAGE;
        ping.format = 32;
        ping.window = window;
        ping.type = wmProtocols;
        ping.data.data32[0] = netWmPing;
        // Each ping has its own number, the first being 2, so a late answer to an earlier one
        // cannot end the wait for this one.
        ping.data.data32[1] = ++timestamp;
        ping.data.data32[2] = window;
        // With an empty event mask the X server delivers the event to the client that created the
        // window, whatever that client has selected.
        xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ping));
        // xcb only queues requests. Without the flush the loop below would wait for an answer to a
        // ping that was never sent.
        xcb_flush(c);
        bool answered = false;
        while (!answered) {
            xcb_generic_event_t* event = xcb_wait_for_event(c);
            if (!event) {
                break;
            }
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            // The top bit marks events made by SendEvent, as ping answers are: a client message,
            // 33, arrives as 161, and the mask brings it back to 33.
            answered = (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && message->data.data32[1] == timestamp;
            std::free(event);
        }
        const std::uint32_t quiet = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &quiet);
        xcb_flush(c);
    }
    xcb_disconnect(c);
}

void ProbeApplication(benchmark::State& state) {
    const WindowHandle application = liveApplication->Handle();
    if (application == 0) {
        state.SkipWithError("no live application");
        return;
    }
    for (auto _ : state) {
        if (!SystemProcesses().ProbeWindow(application, kProbeLimitMs)) {
            state.SkipWithError("the application did not answer");
            break;
        }
    }
}

// The same property read as one blocking sd-bus call on a connection of its own.
void BareBusCall(benchmark::State& state) {
    // This check also guards the Client() call below, which needs the client to exist.
    if (liveApplication->Handle() == 0) {
        state.SkipWithError("no live application");
        return;
    }
    for (auto _ : state) {
        if (!liveApplication->Client().ReadChildCount()) {
            state.SkipWithError("the application did not answer");
            break;
        }
    }
}

BENCHMARK(ProcessListFromProc)->Unit(benchmark::kMillisecond);
BENCHMARK(BareProcWalk)->Unit(benchmark::kMillisecond);
// The probes mostly wait, using little processor time here. Real time therefore decides how many
// iterations are enough; processor time would call for far more.
BENCHMARK(ProbeWindow)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BareProbe)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(ProbeApplication)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BareBusCall)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brisal

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    brisal::processes = std::make_unique<brisal::ManyProcesses>();
    // The desktop first: it leaves DISPLAY unset until it goes, and the virtual screen names its own.
    brisal::liveApplication = std::make_unique<brisal::LiveApplication>();
    brisal::liveWindow = std::make_unique<brisal::LiveWindow>();
    brisal::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The walk is all system calls of this process; the probe waits for another program.
    reporter.PrintRatio("Process list from /proc / bare walk, processor time", "ProcessListFromProc", "BareProcWalk",
                        brisal::RatioReporter::Time::Processor);
    // The names must match the registered functions, without the "/real_time" that the console
    // shows. If a filter leaves out either run, no ratio is printed.
    reporter.PrintRatio("ProbeWindow / bare ping round trip, real time", "ProbeWindow", "BareProbe",
                        brisal::RatioReporter::Time::Real);
    reporter.PrintRatio("ProbeWindow of an application / bare sd-bus call, real time", "ProbeApplication",
                        "BareBusCall", brisal::RatioReporter::Time::Real);
    // Taken down in the reverse of the order they were made. Static destruction would end the
    // application's desktop before the window's screen.
    brisal::liveWindow.reset();
    brisal::liveApplication.reset();
    brisal::processes.reset();
    benchmark::Shutdown();
    return reporter.Failed() ? 1 : 0;
}
