/*
 * Runs a script as a child process, with its runtime folder, home and output file in one temporary
 * folder, and waits for a systemd user manager to answer there. The constructor blocks until that
 * happens, the child ends or 60 seconds pass, and keeps the reason for a failed start as text. The
 * destructor ends the child before it deletes the folder. UnitOf stands apart and reads /proc.
 */
#include "user_manager.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace brisal::test {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty text, so UnitOf finds no unit for a process that has
// gone.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A single quote closes the quoted text, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string Described(int status) {
    if (WIFEXITED(status)) {
        return "exit code " + std::to_string(WEXITSTATUS(status));
    }
    return "signal " + std::to_string(WTERMSIG(status));
}

}  // namespace

UserManager::UserManager(const std::string& script) {
    char folder[] = "/tmp/brisal-user-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        failure_ = "cannot make a folder";
        return;
    }
    folder_ = folder;
    runtime_ = folder_ + "/run";
    home_ = folder_ + "/home";
    const std::string errorsPath = folder_ + "/manager.err";
    pid_ = fork();
    if (pid_ == 0) {
        // A process group of its own keeps a Ctrl+C in the test's terminal from reaching the
        // script.
        setpgid(0, 0);
        freopen("/dev/null", "r", stdin);
        freopen(errorsPath.c_str(), "w", stdout);
        dup2(STDOUT_FILENO, STDERR_FILENO);
        execl(script.c_str(), script.c_str(), runtime_.c_str(), home_.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails; the loop below then reports exit code 127.
        _exit(127);
    }
    if (pid_ < 0) {
        failure_ = "cannot fork";
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is reaped here, so the destructor must not signal or wait for an id that
            // the system may reuse.
            pid_ = 0;
            std::string errors = Read(errorsPath);
            while (!errors.empty() && errors.back() == '\n') {
                errors.pop_back();
            }
            // Only the machine's refusal is a reason to go without; any other end is a fault.
            if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
                unavailable_ = errors;
            } else {
                failure_ = "the user manager ended before it answered (" + Described(status) + "): " + errors;
            }
            return;
        }
        if (fs::exists(runtime_ + "/bus") && Systemctl("show-environment >/dev/null 2>&1") == 0) {
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            failure_ = "the user manager did not answer within 60 s: " + Read(errorsPath);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

UserManager::~UserManager() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
}

// The arguments reach the shell unquoted, so redirections such as the constructor's work. A shell
// that did not exit normally gives -1.
int UserManager::Systemctl(const std::string& arguments) const {
    const std::string command = "XDG_RUNTIME_DIR=" + Quoted(runtime_) +
                                " DBUS_SESSION_BUS_ADDRESS=" + Quoted(BusAddress()) + " systemctl --user " + arguments;
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string UnitOf(pid_t pid) {
    std::istringstream lines(Read("/proc/" + std::to_string(pid) + "/cgroup"));
    std::string unit;
    for (std::string line; std::getline(lines, line);) {
        // The unified hierarchy ("0::") or systemd's named one.
        if (line.rfind("0::", 0) != 0 && line.find(":name=systemd:") == std::string::npos) {
            continue;
        }
        // The path starts after the second colon: in "0::/a/b.scope" the colons are at 1 and 2, so
        // it starts at 3 and its last part is "b.scope".
        const std::string path = line.substr(line.find(':', line.find(':') + 1) + 1);
        const std::string last = path.substr(path.find_last_of('/') + 1);
        if (last.find(".scope") != std::string::npos || last.find(".service") != std::string::npos) {
            unit = last;
        }
    }
    return unit;
}

}  // namespace brisal::test
