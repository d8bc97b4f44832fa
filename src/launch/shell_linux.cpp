#include "launch/shell.h"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "launch/app_scope_linux.h"
#include "launch/desktop_entry_linux.h"
#include "launch/reaper_linux.h"
#include "launch/spawn_linux.h"
#include "util/bus_linux.h"
#include "util/glib_memory_linux.h"
#include "util/strings.h"
#include "util/unique_fd_linux.h"

namespace brisal {
namespace {

// Results in the manner of ShellExecuteW: above 32 accepted, else the reason it was refused.
constexpr std::intptr_t kAccepted = 42;
constexpr std::intptr_t kOutOfResources = 0;
constexpr std::intptr_t kFileNotFound = 2;
constexpr std::intptr_t kAccessDenied = 5;
constexpr std::intptr_t kBadFormat = 11;
constexpr std::intptr_t kNoAssociation = 31;

// How long a launch waits for the user's service manager to give the program a scope of its own
// (and, for a desktop entry, for the session bus first). Not a watch interval: a healthy manager
// answers in milliseconds, a busy machine may take longer.
constexpr std::chrono::milliseconds kScopeLimit{3000};

// The longest "#!" line the kernel reads.
constexpr std::size_t kInterpreterLineMax = 256;

std::intptr_t Refusal(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return kFileNotFound;
        case EACCES:
        case EPERM:
            return kAccessDenied;
        case ENOEXEC:
            return kBadFormat;
        default:
            return kOutOfResources;
    }
}

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() > end.size() && text.substr(text.size() - end.size()) == end;
}

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The beginning of a file, as far as a "#!" line can reach; empty when it cannot be read.
std::string Head(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(kInterpreterLineMax, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

// Text, as a shell judges it: no NUL byte in the first line. A program for another machine
// stays refused instead of being fed to the shell.
bool LooksLikeText(std::string_view head) {
    return head.substr(0, head.find('\n')).find('\0') == std::string_view::npos;
}

// The interpreter and its one optional argument from a "#!" line, read as the kernel reads it.
std::vector<std::string> Interpreter(std::string_view head) {
    std::string_view line = head.substr(2, head.find('\n') - 2);
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!line.empty() && blank(line.front())) {
        line.remove_prefix(1);
    }
    while (!line.empty() && (blank(line.back()) || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    std::size_t end = 0;
    while (end < line.size() && !blank(line[end])) {
        ++end;
    }
    if (end == 0) {
        return {"/bin/sh"};
    }
    std::vector<std::string> interpreter{std::string(line.substr(0, end))};
    std::string_view rest = line.substr(end);
    while (!rest.empty() && blank(rest.front())) {
        rest.remove_prefix(1);
    }
    if (!rest.empty()) {
        interpreter.emplace_back(rest);
    }
    return interpreter;
}

// The first executable file of that name on PATH; empty when there is none.
std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string_view folders = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t start = 0; start <= folders.size();) {
        std::size_t end = folders.find(':', start);
        if (end == std::string_view::npos) {
            end = folders.size();
        }
        const std::string_view folder = folders.substr(start, end - start);
        const std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + name;
        if (IsExecutableFile(candidate)) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

// An executable file runs as it is; a script that may not be executed (copied without its mode,
// or on a noexec mount) runs through its interpreter; anything else goes to the desktop's opener.
Command CommandFor(const std::string& file) {
    const std::string head = Head(file);
    if (IsExecutableFile(file)) {
        return {file, {file}, LooksLikeText(head), false, {}};
    }
    if (head.rfind("#!", 0) == 0) {
        std::vector<std::string> arguments = Interpreter(head);
        arguments.push_back(AsArgument(file));
        return {arguments.front(), arguments, false, false, {}};
    }
    if (EndsWith(file, ".sh")) {
        return {"/bin/sh", {"/bin/sh", AsArgument(file)}, false, false, {}};
    }
    return {FindOnPath("xdg-open"), {"xdg-open", AsArgument(file)}, false, true, {}};
}

// The scope's name part: the restart file's name without its extension (a desktop entry's id).
std::string ScopeNameOf(const std::string& file) {
    return std::filesystem::path(file).stem().string();
}

// --- Desktop entries, launched by GLib as the desktop launches them. ---

using BusConnection = std::unique_ptr<GDBusConnection, GObjectDeleter<GDBusConnection>>;

// The session bus as GLib's launcher finds it: `answered` once it has connected (`connection`) or
// failed.
struct SessionBus {
    bool answered = false;
    BusConnection connection;
};

// Asked on a thread of its own and waited for until the deadline: GLib waits for a bus's
// authentication without a limit and for its Hello 25 s, whatever the cancellable says, so a bus
// that accepts and never answers would hold the restart for good. The cancellable, cancelled when
// the answer is given up, only lets the thread end early. The connection is GLib's shared one:
// while it is held, GLib's launcher takes it as it is, without waiting.
SessionBus AskSessionBus(std::chrono::steady_clock::time_point deadline) {
    struct Asking {
        std::mutex mutex;
        std::condition_variable answered;
        bool done = false;
        bool givenUp = false;
        GDBusConnection* connection = nullptr;
        const std::unique_ptr<GCancellable, GObjectDeleter<GCancellable>> cancellable{g_cancellable_new()};
    };
    const auto asking = std::make_shared<Asking>();
    try {
        std::thread([asking] {
            BusConnection connection(g_bus_get_sync(G_BUS_TYPE_SESSION, asking->cancellable.get(), nullptr));
            if (connection) {
                // By default GLib ends the whole program with SIGTERM when the bus goes away: Brisal
                // must outlive a restarted bus.
                g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
            }
            const std::lock_guard lock(asking->mutex);
            if (!asking->givenUp) {
                asking->connection = connection.release();
                asking->done = true;
                asking->answered.notify_one();
            }
        }).detach();
    } catch (const std::system_error&) {
        return {};
    }
    std::unique_lock lock(asking->mutex);
    if (!asking->answered.wait_until(lock, deadline, [&] { return asking->done; })) {
        asking->givenUp = true;
        lock.unlock();
        g_cancellable_cancel(asking->cancellable.get());
        return {};
    }
    return {true, BusConnection(asking->connection)};
}

// What GLib's child runs before the program: the same start as any other child's, and a wait
// for its scope after telling its id.
struct HeldLaunch {
    int pidWrite;
    int holdRead;
    int holdWrite;
};

void HoldGLibChild(gpointer data) {
    const auto* held = static_cast<const HeldLaunch*>(data);
    PrepareChild();
    const pid_t self = getpid();
    [[maybe_unused]] const ssize_t written = write(held->pidWrite, &self, sizeof self);
    close(held->pidWrite);
    WaitForRelease(held->holdRead, held->holdWrite);
    OpenSignals();
}

std::intptr_t SpawnRefusal(const GError* error) {
    if (error == nullptr || error->domain != G_SPAWN_ERROR) {
        return kNoAssociation;
    }
    switch (error->code) {
        case G_SPAWN_ERROR_NOENT:
        case G_SPAWN_ERROR_NOTDIR:
            return kFileNotFound;
        case G_SPAWN_ERROR_ACCES:
        case G_SPAWN_ERROR_PERM:
            return kAccessDenied;
        case G_SPAWN_ERROR_NOEXEC:
            return kBadFormat;
        default:
            return kOutOfResources;
    }
}

// The entry's command line run as GLib's launcher runs it (its TryExec was checked when it was
// read), for when GLib's launcher would wait for the session bus.
std::intptr_t LaunchEntryWithoutGLib(GDesktopAppInfo* entry,
                                     const std::string& file,
                                     std::chrono::steady_clock::time_point deadline) {
    DesktopEntryFields fields;
    if (const char* exec = g_app_info_get_commandline(G_APP_INFO(entry)); exec != nullptr) {
        fields.exec = exec;
    }
    if (const char* name = g_app_info_get_name(G_APP_INFO(entry)); name != nullptr) {
        fields.name = name;
    }
    if (const std::unique_ptr<char, GFreeDeleter> icon(g_desktop_app_info_get_locale_string(entry, "Icon")); icon) {
        fields.icon = icon.get();
    }
    fields.file = file;
    fields.terminal = g_desktop_app_info_get_boolean(entry, "Terminal") != FALSE;
    std::vector<std::string> arguments = DesktopEntryArguments(fields);
    if (arguments.empty()) {
        return kNoAssociation;
    }
    Command command;
    command.program =
        arguments.front().find('/') != std::string::npos ? arguments.front() : FindOnPath(arguments.front());
    command.arguments = std::move(arguments);
    command.shellFallback = LooksLikeText(Head(command.program));
    if (const std::unique_ptr<char, GFreeDeleter> folder(g_desktop_app_info_get_string(entry, "Path")); folder) {
        command.folder = folder.get();
    }
    pid_t pid = 0;
    if (const int error = Launch(command, ScopeNameOf(file), deadline, pid); error != 0) {
        return Refusal(error);
    }
    Reap(pid);
    return kAccepted;
}

// GLib runs the entry's Exec line (and its Terminal, Path and TryExec) exactly as the desktop
// does; it spawns on this thread and returns only once the program runs, so the scope is asked
// for on another thread while GLib's child waits for it. The session bus and the scope share one
// limit.
std::intptr_t LaunchDesktopEntry(const std::string& file) {
    const auto deadline = std::chrono::steady_clock::now() + kScopeLimit;
    const std::unique_ptr<GDesktopAppInfo, GObjectDeleter<GDesktopAppInfo>> entry(
        g_desktop_app_info_new_from_filename(file.c_str()));
    if (!entry) {
        // Not an application entry, or its program is not installed.
        return kNoAssociation;
    }
    // A bus that has not answered in time would be asked again by GLib's launcher, which waits
    // without a limit: the entry then runs without it. An answer's connection is held until GLib's
    // launch is done.
    const SessionBus bus = AskSessionBus(deadline);
    if (!bus.answered) {
        return LaunchEntryWithoutGLib(entry.get(), file, deadline);
    }
    const std::unique_ptr<GAppLaunchContext, GObjectDeleter<GAppLaunchContext>> context(g_app_launch_context_new());
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view text = *variable;
        const std::size_t equals = text.find('=');
        if (equals != std::string_view::npos &&
            SwitchesAccessibilityOff(text.substr(0, equals), text.substr(equals + 1))) {
            g_app_launch_context_unsetenv(context.get(), std::string(text.substr(0, equals)).c_str());
        }
    }
    for (const char* name : kAccessibilityOn) {
        g_app_launch_context_setenv(context.get(), name, "1");
    }
    if (SessionBusSetAside()) {
        if (const char* found = SessionBusVariableAsFound(); found != nullptr) {
            g_app_launch_context_setenv(context.get(), kSessionBusVariable, found);
        } else {
            g_app_launch_context_unsetenv(context.get(), kSessionBusVariable);
        }
    }

    UniquePipe pid;
    UniquePipe hold;
    if (MakePipe(pid) != 0 || MakePipe(hold) != 0) {
        return kOutOfResources;
    }
    HeldLaunch held{pid.write.get(), hold.read.get(), hold.write.get()};
    const std::string scopeName = ScopeNameOf(file);
    std::thread scoper;
    try {
        scoper = std::thread([&pid, &hold, &scopeName, deadline] {
            pid_t child = 0;
            ssize_t got = 0;
            do {
                got = read(pid.read.get(), &child, sizeof child);
            } while (got < 0 && errno == EINTR);
            if (got == sizeof child) {
                MoveIntoAppScope(AppScopeName(scopeName, child), child, LeftUntil(deadline));
            }
            Release(hold.write);
        });
    } catch (const std::system_error&) {
        // No thread to spare: the program starts at once, without a scope of its own (and the child
        // must not close a descriptor that by then means something else).
        held.holdWrite = -1;
        Release(hold.write);
    }
    GError* rawError = nullptr;
    gboolean launched = FALSE;
    {
        const BlockedSignals blocked;
        launched = g_desktop_app_info_launch_uris_as_manager(entry.get(), nullptr, context.get(), G_SPAWN_SEARCH_PATH,
                                                             HoldGLibChild, &held, nullptr, nullptr, &rawError);
    }
    // Without a child, the scoper learns so from the end of the pipe.
    pid.write.reset();
    if (scoper.joinable()) {
        scoper.join();
    }
    const std::unique_ptr<GError, GErrorDeleter> error(rawError);
    return launched ? kAccepted : SpawnRefusal(error.get());
}

class LinuxShell final : public Shell {
  public:
    // Only a path that leads nowhere is missing: a file whose attributes cannot be read (its folder
    // may not be searched) still exists.
    bool FileExists(const std::wstring& path) const override {
        if (path.empty()) {
            return false;
        }
        struct stat info {};
        if (stat(ToNameBytes(path).c_str(), &info) == 0) {
            return !S_ISDIR(info.st_mode);
        }
        return errno != ENOENT && errno != ENOTDIR;
    }

    // A program or script starts at once; a desktop entry as the desktop starts it; any other file
    // goes to the desktop's opener, whose exit code tells whether that worked. An opener that has
    // not decided within the limit is at work on the file: that counts as accepted.
    std::intptr_t Open(WindowHandle, const std::wstring& path, unsigned limitMs) override {
        if (path.empty()) {
            return kFileNotFound;
        }
        const std::string file = ToNameBytes(path);
        if (EndsWith(file, ".desktop")) {
            return LaunchDesktopEntry(file);
        }
        const Command command = CommandFor(file);
        pid_t pid = 0;
        if (const int error = Launch(command, ScopeNameOf(file), std::chrono::steady_clock::now() + kScopeLimit, pid);
            error != 0) {
            return Refusal(error);
        }
        std::future<int> verdict = Reap(pid);
        if (!command.opener || verdict.wait_for(std::chrono::milliseconds(limitMs)) != std::future_status::ready) {
            return kAccepted;
        }
        const int status = verdict.get();
        if (status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            return kAccepted;
        }
        return kNoAssociation;
    }
};

}  // namespace

Shell& SystemShell() {
    static LinuxShell shell;
    return shell;
}

}  // namespace brisal
