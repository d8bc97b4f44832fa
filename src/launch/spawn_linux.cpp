#include "launch/spawn_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "launch/app_scope_linux.h"
#include "util/bus_linux.h"
#include "util/unique_fd_linux.h"

namespace brisal {

bool SwitchesAccessibilityOff(std::string_view name, std::string_view value) {
    if (name == "NO_AT_BRIDGE") {
        return true;
    }
    return name == "GTK_A11Y" && value.size() == 4 && strncasecmp(value.data(), "none", 4) == 0;
}

namespace {

std::vector<std::string> LaunchEnvironment() {
    // A session bus that brisal set aside for itself is the programs' bus all the same.
    const bool busSetAside = SessionBusSetAside();
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        const std::size_t equals = text.find('=');
        const std::string_view name = text.substr(0, equals);
        const std::string_view value = equals == std::string_view::npos ? std::string_view() : text.substr(equals + 1);
        if (SwitchesAccessibilityOff(name, value) ||
            std::find(std::begin(kAccessibilityOn), std::end(kAccessibilityOn), name) != std::end(kAccessibilityOn) ||
            (busSetAside && name == kSessionBusVariable)) {
            continue;
        }
        result.emplace_back(text);
    }
    for (const char* name : kAccessibilityOn) {
        result.push_back(std::string(name) + "=1");
    }
    if (const char* bus = SessionBusVariableAsFound(); bus != nullptr) {
        result.push_back(std::string(kSessionBusVariable) + "=" + bus);
    }
    return result;
}

}  // namespace

// --- In the child, between fork and exec: only async-signal-safe calls. ---

// A fresh program's signal dispositions, a session of its own (so that it outlives Brisal and no
// signal meant for Brisal's terminal or session reaches it), standard input and output on
// /dev/null, and none of Brisal's descriptors beyond the first three once it runs. Signals stay
// blocked, as the parent blocked them around the fork, until the program starts.
void PrepareChild() {
    struct sigaction initial {};
    initial.sa_handler = SIG_DFL;
    sigemptyset(&initial.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) {
            sigaction(signal, &initial, nullptr);
        }
    }
    setsid();
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        if (null > STDERR_FILENO) {
            close(null);
        }
    }
    if (close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = STDERR_FILENO + 1; fd < 4096; ++fd) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
}

// The child waits here until the parent has asked for its scope: a program that starts another
// at once (a restart script's "program &") must do so from inside the scope.
void WaitForRelease(int holdRead, int holdWrite) {
    close(holdWrite);
    char released = 0;
    while (read(holdRead, &released, 1) < 0 && errno == EINTR) {
    }
    close(holdRead);
}

void OpenSignals() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// A name that neither an interpreter nor the opener takes for an option or a web address.
std::string AsArgument(const std::string& file) {
    return file.front() == '/' ? file : "./" + file;
}

// --- In Brisal. ---

// Lets a held child go on: one byte, then the end of the pipe.
void Release(UniqueFd& holdWrite) {
    if (holdWrite) {
        const char go = 1;
        [[maybe_unused]] const ssize_t written = write(holdWrite.get(), &go, 1);
        holdWrite.reset();
    }
}

// What is left until the deadline; nothing once it has passed.
std::chrono::milliseconds LeftUntil(std::chrono::steady_clock::time_point deadline) {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                    std::chrono::milliseconds(0));
}

// Starts the command in a child that waits until it is in a scope of its own (where a user
// manager runs) or the deadline has passed, with the launch environment. 0 and the child's id, or
// the errno of the failure (the child is then reaped).
int Launch(const Command& command,
           const std::string& scopeName,
           std::chrono::steady_clock::time_point deadline,
           pid_t& pid) {
    if (command.program.empty()) {
        return ENOENT;
    }
    const std::vector<std::string> environment = LaunchEnvironment();
    std::vector<std::string> arguments = command.arguments;
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::string shell = "/bin/sh";
    std::string file = AsArgument(command.program);
    char* shellArgv[] = {shell.data(), file.data(), nullptr};
    std::vector<std::string> envText = environment;
    std::vector<char*> envp;
    for (std::string& entry : envText) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    UniquePipe hold;
    UniquePipe report;
    if (const int error = MakePipe(hold); error != 0) {
        return error;
    }
    if (const int error = MakePipe(report); error != 0) {
        return error;
    }
    {
        const BlockedSignals blocked;
        pid = fork();
        if (pid == 0) {
            PrepareChild();
            WaitForRelease(hold.read.get(), hold.write.get());
            OpenSignals();
            int error = 0;
            if (command.folder.empty() || chdir(command.folder.c_str()) == 0) {
                execve(command.program.c_str(), argv.data(), envp.data());
                error = errno;
                if (error == ENOEXEC && command.shellFallback) {
                    execve(shellArgv[0], shellArgv, envp.data());
                    error = errno;
                }
            } else {
                error = errno;
            }
            [[maybe_unused]] const ssize_t written = write(report.write.get(), &error, sizeof error);
            _exit(127);
        }
    }
    if (pid < 0) {
        return errno;
    }
    hold.read.reset();
    report.write.reset();
    MoveIntoAppScope(AppScopeName(scopeName, pid), pid, LeftUntil(deadline));
    Release(hold.write);

    int error = 0;
    ssize_t got = 0;
    do {
        got = read(report.read.get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    if (got == sizeof error) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return error != 0 ? error : ENOEXEC;
    }
    return 0;
}

}  // namespace brisal
