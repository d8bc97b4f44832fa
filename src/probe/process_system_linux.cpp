#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "probe/accessible_apps_linux.h"
#include "probe/process_system.h"
#include "probe/x11_windows_linux.h"
#include "util/strings.h"
#include "util/unique_fd_linux.h"

namespace brisal {
namespace {

// As Win32's last error: each thread's own, left by the call that failed, kept until the next one.
thread_local std::uint32_t t_lastError = 0;

// Through syscall(2): the C library's declaration is missing or not usable from C++ in some
// versions.
int PidfdSendSignal(int pidfd, int signal) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

void SetError(int error) {
    t_lastError = static_cast<std::uint32_t>(error);
}

class UniqueDir {
  public:
    explicit UniqueDir(DIR* dir) noexcept : dir_(dir) {}
    UniqueDir(const UniqueDir&) = delete;
    UniqueDir& operator=(const UniqueDir&) = delete;
    ~UniqueDir() {
        if (dir_) {
            closedir(dir_);
        }
    }
    DIR* get() const noexcept { return dir_; }

  private:
    DIR* dir_;
};

std::string_view LastComponent(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The kernel marks the link of an executable that was removed or replaced (as an update does to a
// running program) with this suffix; the program still runs under its name.
constexpr std::string_view kDeletedSuffix = " (deleted)";

// The file name of the process's executable; where the kernel refuses to show that (a process of
// another user), the file name of its first argument. Empty for a process without an executable:
// a kernel thread, a zombie, one that is ending or has ended.
std::string ProcessName(int procFd, const char* pid) {
    char link[PATH_MAX + kDeletedSuffix.size() + 1];
    const ssize_t length = readlinkat(procFd, (std::string(pid) + "/exe").c_str(), link, sizeof(link));
    if (length >= 0) {
        std::string_view path(link, static_cast<std::size_t>(length));
        if (path.ends_with(kDeletedSuffix)) {
            path.remove_suffix(kDeletedSuffix.size());
        }
        return std::string(LastComponent(path));
    }
    if (errno != EACCES && errno != EPERM) {
        return {};
    }
    const UniqueFd cmdline(openat(procFd, (std::string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC));
    if (!cmdline) {
        return {};
    }
    char arguments[PATH_MAX];
    ssize_t got = 0;
    do {
        got = read(cmdline.get(), arguments, sizeof(arguments));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        return {};
    }
    const std::string_view all(arguments, static_cast<std::size_t>(got));
    return std::string(LastComponent(all.substr(0, all.find('\0'))));
}

bool IsProcessId(const char* name) {
    if (*name == '\0') {
        return false;
    }
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9') {
            return false;
        }
    }
    return true;
}

// The user's collation and case rules as the environment names them now (LC_ALL, LC_COLLATE and
// LC_CTYPE, LANG), whatever the program's own setlocale chose; the C rules where it names none
// that is installed.
locale_t NewUserLocale() {
    constexpr int mask = LC_COLLATE_MASK | LC_CTYPE_MASK;
    for (const char* name : {"", "C.UTF-8", "C"}) {
        if (const locale_t found = newlocale(mask, name, nullptr)) {
            return found;
        }
    }
    return locale_t{};
}

// What decides which locale NewUserLocale loads.
std::string LocaleNames() {
    std::string names;
    for (const char* variable : {"LC_ALL", "LC_COLLATE", "LC_CTYPE", "LANG", "LOCPATH"}) {
        const char* value = std::getenv(variable);
        names += value ? value : "";
        names += '\n';
    }
    return names;
}

// UTF-16 units as whole code points (a lone surrogate as U+FFFD), each in its lower case: the form
// that wcscoll compares with case ignored. `asciiLower` holds the locale's lower case of the ASCII
// characters, of which names are mostly made.
void FoldCodePoints(std::wstring_view utf16,
                    locale_t locale,
                    const std::array<wchar_t, 128>& asciiLower,
                    std::wstring& folded) {
    folded.clear();
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        std::uint32_t unit = static_cast<std::uint16_t>(utf16[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size()) {
            const std::uint32_t low = static_cast<std::uint16_t>(utf16[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            unit = 0xFFFD;
        }
        const auto point = static_cast<wchar_t>(unit);
        if (!locale) {
            folded.push_back(point);
        } else if (unit < asciiLower.size()) {
            folded.push_back(asciiLower[unit]);
        } else {
            folded.push_back(static_cast<wchar_t>(towlower_l(static_cast<wint_t>(point), locale)));
        }
    }
}

// Handles are small numbers of this seam's own, as Win32 handles are the system's: a snapshot or a
// pidfd stands behind each. A snapshot keeps the names as /proc gives them, in UTF-8: most fit in
// a string without an allocation of their own.
struct SnapshotEntry {
    std::uint32_t processId;
    std::string name;
};
struct Snapshot {
    std::vector<SnapshotEntry> entries;
    std::size_t next = 0;
};
using HandleObject = std::variant<Snapshot, UniqueFd>;

// Used from one thread at a time, as the watch cycle uses it.
class LinuxProcessSystem final : public ProcessSystem {
  public:
    std::uint32_t GetLastError() const override { return t_lastError; }
    void SetLastError(std::uint32_t code) override { t_lastError = code; }

    LinuxProcessSystem() = default;
    LinuxProcessSystem(const LinuxProcessSystem&) = delete;
    LinuxProcessSystem& operator=(const LinuxProcessSystem&) = delete;
    ~LinuxProcessSystem() override {
        if (collation_) {
            freelocale(collation_);
        }
    }

    // The walk is taken whole here, so the snapshot is one moment's, as on Windows. The names of a
    // snapshot are then compared under the locale of that moment, loaded again only when the
    // environment names another.
    SystemHandle CreateProcessSnapshot() override {
        if (std::string names = LocaleNames(); !collation_ || names != collationNames_) {
            if (const locale_t fresh = NewUserLocale()) {
                if (collation_) {
                    freelocale(collation_);
                }
                collation_ = fresh;
                asciiLowerOf_ = locale_t{};
                collationNames_ = std::move(names);
            }
        }
        const UniqueDir proc(opendir("/proc"));
        if (!proc.get()) {
            SetError(errno);
            return kInvalidSystemHandle;
        }
        Snapshot snapshot;
        snapshot.entries.reserve(lastCount_ + lastCount_ / 8);
        const int procFd = dirfd(proc.get());
        errno = 0;
        while (const dirent* item = readdir(proc.get())) {
            if (!IsProcessId(item->d_name)) {
                continue;
            }
            std::string name = ProcessName(procFd, item->d_name);
            if (!name.empty()) {
                snapshot.entries.push_back(
                    {static_cast<std::uint32_t>(std::strtoul(item->d_name, nullptr, 10)), std::move(name)});
            }
            errno = 0;
        }
        if (errno != 0) {
            SetError(errno);
            return kInvalidSystemHandle;
        }
        lastCount_ = snapshot.entries.size();
        return Add(std::move(snapshot));
    }
    bool Process32First(SystemHandle snapshot, ProcessEntry& entry) override {
        Snapshot* found = Find<Snapshot>(snapshot);
        if (!found) {
            return false;
        }
        found->next = 0;
        return Walk(*found, entry);
    }
    bool Process32Next(SystemHandle snapshot, ProcessEntry& entry) override {
        Snapshot* found = Find<Snapshot>(snapshot);
        return found && Walk(*found, entry);
    }
    int CompareNames(std::wstring_view a, std::wstring_view b) const override {
        if (!collation_) {
            collation_ = NewUserLocale();
        }
        const locale_t locale = collation_;
        // Kept from call to call: a sort compares many times.
        thread_local std::wstring foldedA;
        thread_local std::wstring foldedB;
        FoldCodePoints(a, locale, AsciiLower(), foldedA);
        FoldCodePoints(b, locale, AsciiLower(), foldedB);
        if (foldedA == foldedB) {
            return kCstrEqual;
        }
        const int order = locale ? wcscoll_l(foldedA.c_str(), foldedB.c_str(), locale) : foldedA.compare(foldedB);
        return order < 0 ? kCstrLessThan : order > 0 ? kCstrGreaterThan : kCstrEqual;
    }
    // The folded name's collation transform: compared as plain text, it orders as wcscoll does.
    bool AppendNameSortKey(std::wstring_view name, std::wstring& keys) const override {
        if (!collation_) {
            collation_ = NewUserLocale();
        }
        thread_local std::wstring folded;
        FoldCodePoints(name, collation_, AsciiLower(), folded);
        if (!collation_) {
            keys += folded;
            return true;
        }
        const std::size_t start = keys.size();
        std::size_t room = folded.size() * 4 + 16;
        for (;;) {
            keys.resize(start + room);
            const std::size_t length = wcsxfrm_l(keys.data() + start, folded.c_str(), room, collation_);
            if (length < room) {
                keys.resize(start + length);
                return true;
            }
            room = length + 1;
        }
    }

    // Closing it does nothing, as closing Win32's pseudo handle does nothing.
    SystemHandle GetCurrentProcess() override { return kInvalidSystemHandle; }
    // A pidfd serves every access right: it opens any process of the system, and a signal sent
    // through it reaches that process only, never one that got its number later.
    SystemHandle OpenProcess(std::uint32_t, bool inheritHandle, std::uint32_t processId) override {
        if (processId > static_cast<std::uint32_t>(INT_MAX)) {
            SetError(EINVAL);
            return 0;
        }
        UniqueFd fd(PidfdOpen(static_cast<pid_t>(processId)));
        if (!fd) {
            SetError(errno);
            return 0;
        }
        if (inheritHandle && fcntl(fd.get(), F_SETFD, 0) != 0) {
            SetError(errno);
            return 0;
        }
        return Add(std::move(fd));
    }
    bool CloseHandle(SystemHandle handle) override {
        if (handle == kInvalidSystemHandle) {
            return true;
        }
        if (handles_.erase(handle) == 0) {
            t_lastError = kErrorInvalidHandle;
            return false;
        }
        return true;
    }
    // SIGKILL: a process cannot choose an exit code for another on Linux.
    bool TerminateProcess(SystemHandle process, std::uint32_t) override {
        const UniqueFd* fd = Find<UniqueFd>(process);
        if (!fd) {
            return false;
        }
        if (PidfdSendSignal(fd->get(), SIGKILL) != 0) {
            SetError(errno);
            return false;
        }
        return true;
    }
    // A pidfd polls readable once its process has ended.
    bool ProcessHasEnded(SystemHandle process) override {
        const UniqueFd* fd = Find<UniqueFd>(process);
        if (!fd) {
            return false;
        }
        pollfd ready{fd->get(), POLLIN, 0};
        const int result = poll(&ready, 1, 0);
        if (result < 0) {
            SetError(errno);
            return false;
        }
        return result > 0 && (ready.revents & POLLIN) != 0;
    }

    // Linux has no privilege that opens more processes: a pidfd opens them all already. The last
    // error stays as the failed open left it.
    bool EnablePrivilege(SystemHandle, std::wstring_view) override { return false; }
    // A process's X11 window where it has one (XWayland's included), else its application on the
    // accessibility bus: a native Wayland program can be probed only there. Brisal's own windows are
    // never found, whatever name matches its process: it is neither probed nor counted, and never
    // terminates itself.
    std::vector<WindowHandle> FindProcessWindows(std::span<const std::uint32_t> processIds) override {
        // Brisal itself is searched for as process 0, which never has a window: it would wait for
        // its own answer.
        std::vector<std::uint32_t> others(processIds.begin(), processIds.end());
        std::replace(others.begin(), others.end(), static_cast<std::uint32_t>(getpid()), std::uint32_t{0});
        std::vector<WindowHandle> found = windows_.FindProcessWindows(others);
        applications_.FindProcessWindows(others, found);
        return found;
    }
    std::uint32_t WindowProcessId(WindowHandle window) override {
        std::uint32_t error = 0;
        const std::uint32_t owner = IsAccessibleHandle(window) ? applications_.WindowProcessId(window, error)
                                                               : windows_.WindowProcessId(window, error);
        if (owner == 0) {
            t_lastError = error;
        }
        return owner;
    }
    bool WaylandSession() const override {
        const char* display = std::getenv("WAYLAND_DISPLAY");
        return display != nullptr && *display != '\0';
    }
    bool ProbeWindow(WindowHandle window, unsigned limitMs) override {
        std::uint32_t error = 0;
        const bool answered = IsAccessibleHandle(window) ? applications_.ProbeWindow(window, limitMs, error)
                                                         : windows_.ProbeWindow(window, limitMs, error);
        if (!answered) {
            t_lastError = error;
        }
        return answered;
    }

  private:
    SystemHandle Add(HandleObject object) {
        lastHandle_ += 4;
        handles_.emplace(lastHandle_, std::move(object));
        return lastHandle_;
    }
    template <typename T>
    T* Find(SystemHandle handle) {
        const auto found = handles_.find(handle);
        if (found == handles_.end() || !std::holds_alternative<T>(found->second)) {
            t_lastError = kErrorInvalidHandle;
            return nullptr;
        }
        return &std::get<T>(found->second);
    }
    static bool Walk(Snapshot& snapshot, ProcessEntry& entry) {
        if (snapshot.next >= snapshot.entries.size()) {
            t_lastError = kErrorNoMoreFiles;
            return false;
        }
        const SnapshotEntry& next = snapshot.entries[snapshot.next++];
        entry.processId = next.processId;
        entry.exeFile.clear();
        AppendFromNameBytes(next.name, entry.exeFile);
        return true;
    }

    // The lower case of the ASCII characters under the collation's locale, worked out once for it.
    const std::array<wchar_t, 128>& AsciiLower() const {
        if (collation_ && asciiLowerOf_ != collation_) {
            for (std::size_t c = 0; c < asciiLower_.size(); ++c) {
                asciiLower_[c] = static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), collation_));
            }
            asciiLowerOf_ = collation_;
        }
        return asciiLower_;
    }

    mutable locale_t collation_{};
    mutable std::array<wchar_t, 128> asciiLower_{};
    mutable locale_t asciiLowerOf_{};
    std::string collationNames_;
    std::size_t lastCount_ = 0;  // processes in the last snapshot, room for the next
    std::map<SystemHandle, HandleObject> handles_;
    SystemHandle lastHandle_ = 0;
    X11Windows windows_;
    AccessibleWindows applications_;
};

}  // namespace

ProcessSystem& SystemProcesses() {
    static LinuxProcessSystem system;
    return system;
}

}  // namespace brisal
