#include "record/hang_record.h"

#include <dirent.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "probe/probe_wait_linux.h"
#include "util/strings.h"
#include "util/unique_fd_linux.h"
#include "util/xdg_linux.h"

namespace brisal {
namespace {

// More frames than this is a runaway unwind, not a stack a reader can use.
constexpr int kMostFrames = 256;

// The file's bytes, or nothing with errno set.
std::optional<std::string> ReadProcFile(const std::string& path) {
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\0')) {
        text.pop_back();
    }
    return text;
}

std::string ErrorText(int error) {
    return std::system_category().message(error);
}

// A /proc file as one line, or why it could not be read.
std::string ProcLine(const std::string& path) {
    const std::optional<std::string> text = ReadProcFile(path);
    return text ? Trimmed(*text) : "unreadable (" + ErrorText(errno) + ")";
}

// The state letter of a stat line, after the name in parentheses (which may hold any character).
std::string KernelState(const std::string& stat) {
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) {
        return "unknown";
    }
    const char state = stat[close + 2];
    const char* meaning = "";
    switch (state) {
        case 'R':
            meaning = "running";
            break;
        case 'S':
            meaning = "sleeping";
            break;
        case 'D':
            meaning = "waiting, not interruptible";
            break;
        case 'T':
            meaning = "stopped by a signal";
            break;
        case 't':
            meaning = "stopped by its tracer";
            break;
        case 'Z':
            meaning = "zombie";
            break;
        case 'X':
            meaning = "dead";
            break;
        case 'I':
            meaning = "idle";
            break;
        default:
            break;
    }
    return std::string(1, state) + (*meaning != '\0' ? std::string(" (") + meaning + ")" : std::string());
}

std::string StatusField(const std::string& status, const std::string& name) {
    const std::size_t at = status.find("\n" + name + ":");
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t begin = status.find_first_not_of(" \t", at + name.size() + 2);
    const std::size_t end = status.find('\n', begin);
    return begin == std::string::npos ? std::string() : status.substr(begin, end - begin);
}

std::string Format(const char* format, auto... values) {
    char buffer[256];
    const int length = std::snprintf(buffer, sizeof buffer, format, values...);
    return length <= 0 ? std::string() : std::string(buffer, std::min<std::size_t>(sizeof buffer - 1, length));
}

// Why the stacks cannot be read and what would allow it, asked of the kernel without attaching:
// reading a thread's system call needs the same permission as attaching, and a process has one
// tracer at a time. Empty when nothing stands in the way.
std::string StackRefusal(pid_t pid) {
    const std::string status = ReadProcFile("/proc/" + std::to_string(pid) + "/status").value_or("");
    const std::string tracer = StatusField(status, "TracerPid");
    if (!tracer.empty() && tracer != "0") {
        return "Stacks not read: process " + std::to_string(pid) + " is traced by process " + tracer +
               " already, and a process has one tracer at a time.";
    }
    if (!ReadProcFile("/proc/" + std::to_string(pid) + "/syscall") && (errno == EPERM || errno == EACCES)) {
        const std::string scope = Trimmed(ReadProcFile("/proc/sys/kernel/yama/ptrace_scope").value_or("?"));
        return "Stacks not read: the system does not let brisal trace process " + std::to_string(pid) + " (" +
               ErrorText(errno) + ", ptrace_scope " + scope +
               "); ptrace_scope 0, or starting the program through brisal, allows it.";
    }
    return {};
}

struct Frames {
    Dwfl* dwfl;
    const std::atomic<bool>& cancelled;
    std::string& out;
    int count = 0;
};

int AddFrame(Dwfl_Frame* state, void* arg) {
    Frames& frames = *static_cast<Frames*>(arg);
    Dwarf_Addr pc = 0;
    bool activation = false;
    if (frames.cancelled.load() || !dwfl_frame_pc(state, &pc, &activation)) {
        return DWARF_CB_ABORT;
    }
    // A return address points after the call: the call itself is one byte before.
    const Dwarf_Addr at = activation ? pc : pc - 1;
    Dwfl_Module* module = dwfl_addrmodule(frames.dwfl, at);
    std::string line = Format("  #%-3d 0x%016" PRIx64, frames.count, static_cast<std::uint64_t>(pc));
    if (module != nullptr) {
        const char* name = dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        const std::string path = name != nullptr ? name : "?";
        line += "  " + path.substr(path.rfind('/') + 1);
        GElf_Off offset = 0;
        GElf_Sym symbol;
        if (const char* function = dwfl_module_addrinfo(module, at, &offset, &symbol, nullptr, nullptr, nullptr)) {
            line += std::string("  ") + function + Format("+0x%" PRIx64, static_cast<std::uint64_t>(offset));
        }
        int lineNumber = 0;
        if (Dwfl_Line* source = dwfl_module_getsrc(module, at)) {
            if (const char* file = dwfl_lineinfo(source, nullptr, &lineNumber, nullptr, nullptr, nullptr)) {
                line += std::string("  (") + file + ":" + std::to_string(lineNumber) + ")";
            }
        }
    }
    frames.out += line + "\n";
    return ++frames.count >= kMostFrames ? DWARF_CB_ABORT : DWARF_CB_OK;
}

// The separate debug information installed on this machine, found by build id. The standard search
// also asks the debuginfod servers that DEBUGINFOD_URLS names (many desktops set it for every
// login): that would send the watched program's build ids over the network and spend the record's
// time there.
int FindLocalDebugInfo(Dwfl_Module* module,
                       void** userData,
                       const char* moduleName,
                       Dwarf_Addr base,
                       const char* fileName,
                       const char* debugLink,
                       GElf_Word debugLinkCrc,
                       char** debugInfoFileName) {
    return dwfl_build_id_find_debuginfo(module, userData, moduleName, base, fileName, debugLink, debugLinkCrc,
                                        debugInfoFileName);
}

std::string Duration(std::int64_t ms) {
    const std::int64_t seconds = ms / 1000;
    return seconds >= 60 ? Format("%" PRId64 " min %" PRId64 " s", seconds / 60, seconds % 60)
                         : Format("%" PRId64 " s", seconds);
}

// The process, then every thread as the kernel sees it and its stack as libdwfl unwinds it: each
// thread is attached, unwound and let go in turn, and one stopped by a signal stays stopped.
std::string StackText(const HangTarget& target, const std::atomic<bool>& cancelled) {
    const pid_t pid = static_cast<pid_t>(target.processId);
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string cmdline = ReadProcFile(proc + "/cmdline").value_or("");
    while (!cmdline.empty() && cmdline.back() == '\0') {
        cmdline.pop_back();
    }
    for (char& c : cmdline) {
        c = c == '\0' ? ' ' : c;
    }
    char exe[4096];
    const ssize_t exeLength = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
    const SystemTime& t = target.recordedAt;

    std::string out = "Hang record of process " + std::to_string(pid) + " (" + ToUtf8(target.fileName) + ")\n";
    out += "Executable: " + (exeLength > 0 ? std::string(exe, static_cast<std::size_t>(exeLength)) : "unknown") + "\n";
    out += "Command line: " + cmdline + "\n";
    out +=
        Format("Recorded at: %04d-%02d-%02d %02d:%02d:%02d UTC\n", t.year, t.month, t.day, t.hour, t.minute, t.second);
    out += "Not answered for: " + Duration(target.unansweredMs) + "\n";

    std::vector<pid_t> tids;
    if (DIR* tasks = opendir((proc + "/task").c_str())) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] != '.') {
                tids.push_back(static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)));
            }
        }
        closedir(tasks);
    }
    std::sort(tids.begin(), tids.end());
    out += "Threads: " + std::to_string(tids.size()) + "\n";

    const std::string refusal = StackRefusal(pid);
    if (!refusal.empty()) {
        out += refusal + "\n";
    }
    static char* debugInfoPath = nullptr;
    static const Dwfl_Callbacks callbacks{dwfl_linux_proc_find_elf, FindLocalDebugInfo, nullptr, &debugInfoPath};
    Dwfl* dwfl = nullptr;
    std::string unwindError;
    if (refusal.empty()) {
        dwfl = dwfl_begin(&callbacks);
        if (dwfl == nullptr) {
            unwindError = dwfl_errmsg(-1);
        } else {
            dwfl_report_begin(dwfl);
            const int reported = dwfl_linux_proc_report(dwfl, pid);
            dwfl_report_end(dwfl, nullptr, nullptr);
            const int attached = reported == 0 ? dwfl_linux_proc_attach(dwfl, pid, false) : reported;
            if (attached != 0) {
                unwindError = attached > 0 ? ErrorText(attached) : dwfl_errmsg(-1);
                dwfl_end(dwfl);
                dwfl = nullptr;
            }
        }
        if (!unwindError.empty()) {
            out += "Stacks not read: " + unwindError + "\n";
        }
    }

    for (const pid_t tid : tids) {
        if (cancelled.load()) {
            break;
        }
        const std::string task = proc + "/task/" + std::to_string(tid);
        out += "\nThread " + std::to_string(tid) + " \"" + Trimmed(ReadProcFile(task + "/comm").value_or("")) + "\"" +
               (tid == pid ? " (main thread)" : "") + "\n";
        out += "  State: " + KernelState(ReadProcFile(task + "/stat").value_or("")) + "\n";
        out += "  Wait channel: " + ProcLine(task + "/wchan") + "\n";
        out += "  System call: " + ProcLine(task + "/syscall") + "\n";
        if (dwfl == nullptr) {
            continue;
        }
        Frames frames{dwfl, cancelled, out};
        if (dwfl_getthread_frames(dwfl, tid, AddFrame, &frames) != 0 && frames.count == 0) {
            out += std::string("  Stack not read: ") + dwfl_errmsg(-1) + "\n";
        }
    }
    if (dwfl != nullptr) {
        dwfl_end(dwfl);
    }
    return out;
}

// What the worker and the waiting thread share; the worker may outlive the wait.
struct Job {
    HangTarget target;
    UniqueFd file;
    UniqueFd done;  // an eventfd, readable once the worker is done
    std::atomic<bool> cancelled{false};
    std::atomic<int> error{0};
};

void RunJob(const std::shared_ptr<Job>& job) {
    int error = 0;
    try {
        const std::string text = StackText(job->target, job->cancelled);
        std::size_t written = 0;
        while (written < text.size() && !job->cancelled.load()) {
            const ssize_t put = write(job->file.get(), text.data() + written, text.size() - written);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put < 0) {
                error = errno;
                break;
            }
            written += static_cast<std::size_t>(put);
        }
        if (error == 0 && close(job->file.release()) != 0) {
            error = errno;
        }
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    }
    job->error.store(error);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t signalled = write(job->done.get(), &one, sizeof one);
}

// The folder of `path` and the name in it.
std::pair<std::string, std::string> FolderAndName(const std::wstring& path) {
    const std::string bytes = ToNameBytes(path);
    const std::size_t slash = bytes.rfind('/');
    return slash == std::string::npos ? std::pair{std::string("."), bytes}
                                      : std::pair{bytes.substr(0, slash), bytes.substr(slash + 1)};
}

// The records folder itself, never what a link there points to, when it is this user's; refused
// with errno set otherwise (ELOOP for a link, EACCES for another user's folder). One that an older
// brisal made readable by all is made this user's alone.
UniqueFd OpenOwnFolder(const std::string& path) {
    UniqueFd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!folder) {
        // O_DIRECTORY answers a link with "not a directory": the link is the telling reason.
        if (errno == ENOTDIR && lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            errno = ELOOP;
        }
        return {};
    }
    if (fstat(folder.get(), &info) != 0) {
        return {};
    }
    if (info.st_uid != geteuid()) {
        errno = EACCES;
        return {};
    }
    if ((info.st_mode & 077) != 0 && fchmod(folder.get(), 0700) != 0) {
        return {};
    }
    return folder;
}

CreatedFile IdentityOf(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::uint32_t RemoveIfCreated(const std::wstring& path, const CreatedFile& file) {
    const auto [folderPath, name] = FolderAndName(path);
    const UniqueFd folder = OpenOwnFolder(folderPath);
    struct stat info {};
    if (!folder || fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return static_cast<std::uint32_t>(errno);
    }
    if (IdentityOf(info) != file) {
        return ENOENT;
    }
    return unlinkat(folder.get(), name.c_str(), 0) == 0 ? 0 : static_cast<std::uint32_t>(errno);
}

class LinuxHangRecords final : public HangRecordSystem {
  public:
    std::wstring_view Extension() const override { return L".txt"; }

    // The records hold the program's command line and addresses that undo its address
    // randomisation: the folders made on the way are this user's alone too.
    std::uint32_t MakeFolder(const std::wstring& path) override {
        const std::string folder = ToNameBytes(path);
        if (!MakeFolders(folder, 0700) && errno != ENOTDIR) {
            return static_cast<std::uint32_t>(errno);
        }
        return OpenOwnFolder(folder) ? 0 : static_cast<std::uint32_t>(errno);
    }

    std::vector<std::wstring> FileNames(const std::wstring& folder) override {
        std::vector<std::wstring> names;
        UniqueFd own = OpenOwnFolder(ToNameBytes(folder));
        DIR* dir = own ? fdopendir(own.get()) : nullptr;
        if (dir == nullptr) {
            return names;
        }
        own.release();
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) {
                names.push_back(FromNameBytes(entry->d_name));
            }
        }
        closedir(dir);
        return names;
    }

    std::uint32_t Delete(const std::wstring& path) override {
        const auto [folderPath, name] = FolderAndName(path);
        const UniqueFd folder = OpenOwnFolder(folderPath);
        if (!folder) {
            return static_cast<std::uint32_t>(errno);
        }
        return unlinkat(folder.get(), name.c_str(), 0) == 0 ? 0 : static_cast<std::uint32_t>(errno);
    }

    std::uint32_t DeleteCreated(const std::wstring& path, const CreatedFile& file) override {
        return RemoveIfCreated(path, file);
    }

    // The unwind runs on a thread of its own, which attaches to the process, while this thread
    // waits as a probe does, so brisal's window goes on answering. A worker past the limit is left
    // to end on its own, once the termination lets go of whatever held it; it writes into nothing
    // that is still named.
    HangRecordOutcome Write(const HangTarget& target,
                            const std::wstring& path,
                            std::chrono::milliseconds limit,
                            const std::function<bool()>&) override {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        auto job = std::make_shared<Job>();
        job->target = target;
        const auto [folderPath, name] = FolderAndName(path);
        const UniqueFd folder = OpenOwnFolder(folderPath);
        if (!folder) {
            return {HangRecordOutcome::Result::Failed, static_cast<std::uint32_t>(errno), std::nullopt};
        }
        // Readable by this user alone; O_EXCL refuses whatever is there, a link included.
        job->file.reset(openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        struct stat info {};
        if (!job->file || fstat(job->file.get(), &info) != 0) {
            return {HangRecordOutcome::Result::Failed, static_cast<std::uint32_t>(errno), std::nullopt};
        }
        const CreatedFile created = IdentityOf(info);
        const auto failed = [&](int error) {
            return HangRecordOutcome{HangRecordOutcome::Result::Failed, static_cast<std::uint32_t>(error), created};
        };
        job->done.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!job->done) {
            return failed(errno);
        }
        try {
            std::thread([job] { RunJob(job); }).detach();
        } catch (const std::system_error& error) {
            return failed(error.code().value());
        }
        switch (CurrentProbeWait().Wait(job->done.get(), POLLIN, deadline)) {
            case WaitOutcome::Ready:
                break;
            case WaitOutcome::TimedOut:
                job->cancelled.store(true);
                return {HangRecordOutcome::Result::TimedOut, ETIME, created};
            case WaitOutcome::Abandoned:
                job->cancelled.store(true);
                RemoveIfCreated(path, created);
                throw ProbeAbandoned();
        }
        // A descriptor the wait could not watch is reported ready too: only the count tells.
        std::uint64_t count = 0;
        if (read(job->done.get(), &count, sizeof count) != sizeof count) {
            job->cancelled.store(true);
            return failed(errno);
        }
        const int error = job->error.load();
        return error == 0 ? HangRecordOutcome{HangRecordOutcome::Result::Written, 0, created} : failed(error);
    }
};

}  // namespace

HangRecordSystem& SystemHangRecords() {
    static LinuxHangRecords records;
    return records;
}

}  // namespace brisal
