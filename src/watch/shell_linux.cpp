#include "watch/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "util/strings.h"

namespace brisal {
namespace {

// Results in the manner of ShellExecuteW: above 32 accepted, else the reason it was refused.
constexpr std::intptr_t kAccepted = 42;
constexpr std::intptr_t kOutOfResources = 0;
constexpr std::intptr_t kFileNotFound = 2;
constexpr std::intptr_t kAccessDenied = 5;
constexpr std::intptr_t kBadFormat = 11;
constexpr std::intptr_t kNoAssociation = 31;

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

// Waits for a child on a thread of its own and hands back how it ended (waitpid's status, or -1
// when that is lost), so that no child stays a zombie and the user-interface thread waits on one
// only as long as it chooses.
std::future<int> Reap(pid_t pid) {
    const auto ended = std::make_shared<std::promise<int>>();
    std::future<int> status = ended->get_future();
    try {
        std::thread([pid, ended] {
            int result = 0;
            pid_t got = 0;
            do {
                got = waitpid(pid, &result, 0);
            } while (got < 0 && errno == EINTR);
            ended->set_value(got == pid ? result : -1);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child is reaped when Brisal ends, and its verdict is lost.
        ended->set_value(-1);
    }
    return status;
}

// What a started program gets: a session of its own, so that it outlives Brisal and no signal
// meant for Brisal's terminal or session reaches it; standard input and output on /dev/null; the
// signal mask and dispositions a fresh program expects (Brisal may block signals it reads through
// a descriptor); and none of Brisal's descriptors beyond the first three.
class SpawnSetup {
  public:
    SpawnSetup() {
        posix_spawnattr_init(&attributes_);
        posix_spawn_file_actions_init(&actions_);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes_, &none);
        sigset_t all;
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }

    // Starts the program with Brisal's environment and working folder, never through a shell; the
    // program is looked up on PATH when `search` is set. 0 or the errno of the failure.
    int Spawn(pid_t& pid, const std::string& program, const std::string& argument, bool search) const {
        std::string argv0 = program;
        std::string argv1 = argument;
        char* argv[] = {argv0.data(), argument.empty() ? nullptr : argv1.data(), nullptr};
        return search ? posix_spawnp(&pid, program.c_str(), &actions_, &attributes_, argv, environ)
                      : posix_spawn(&pid, program.c_str(), &actions_, &attributes_, argv, environ);
    }

  private:
    posix_spawnattr_t attributes_{};
    posix_spawn_file_actions_t actions_{};
};

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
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
        if (stat(ToUtf8(path).c_str(), &info) == 0) {
            return !S_ISDIR(info.st_mode);
        }
        return errno != ENOENT && errno != ENOTDIR;
    }

    // An executable file runs as it is; anything else is opened the way the desktop opens it, and
    // the opener's exit code tells whether that worked. An opener that has not decided within the
    // limit is at work on the file: that counts as accepted.
    std::intptr_t Open(WindowHandle, const std::wstring& path, unsigned limitMs) override {
        if (path.empty()) {
            return kFileNotFound;
        }
        const std::string file = ToUtf8(path);
        const SpawnSetup setup;
        pid_t pid = 0;
        if (IsExecutableFile(file)) {
            if (const int error = setup.Spawn(pid, file, {}, false); error != 0) {
                return Refusal(error);
            }
            Reap(pid);
            return kAccepted;
        }
        // "./" keeps a relative name from being taken for an option or a URL.
        const std::string argument = file.front() == '/' ? file : "./" + file;
        if (const int error = setup.Spawn(pid, "xdg-open", argument, true); error != 0) {
            return Refusal(error);
        }
        std::future<int> verdict = Reap(pid);
        if (verdict.wait_for(std::chrono::milliseconds(limitMs)) != std::future_status::ready) {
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
