/*
 * Gives tests a scratch folder, small files, an altered environment and lesser rights, and polls
 * for states that other processes reach in their own time. FindOnceFound and Freeze both poll
 * through WaitUntil, the first repeating a window search, the second reading thread states from
 * /proc with ReadFile. The folder and environment helpers undo their change in the destructor, so
 * scope decides how long it lasts. The environment belongs to the whole process: objects that set
 * the same variable must end in reverse order of creation.
 */
#include "support_linux.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "programs_linux.h"
#include "support/deadline_waits_posix.h"

namespace brisal::test {

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

}  // namespace

TempFolder::TempFolder() {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "brisal-linux-" + std::to_string(getpid());
    if (test) {
        name += std::string("-") + test->test_suite_name() + "-" + test->name();
    }
    // Parameterized tests have slashes in their names, which would turn one folder name into
    // nested ones: "Suite/0" becomes "Suite_0".
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    path_ = fs::temp_directory_path() / name;
    // Clears what an earlier process with the same number left. The path is the same throughout
    // one test, so a second TempFolder there would empty the first.
    fs::remove_all(path_);
    fs::create_directories(path_);
}

// Folders a test made unwritable are opened up again first, or they could not be emptied.
TempFolder::~TempFolder() {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        // The iterator descends only at the next increment, so the rights added here already let
        // it in. Links are left out because changing permissions follows them, perhaps out of this
        // folder.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads to the end of the stream instead of asking for a size, which /proc reports as zero. A
    // file that cannot be opened gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void WriteScript(const fs::path& path, const std::string& body) {
    WriteFile(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    return waits::WaitUntil(condition, limit);
}

bool ProcessExists(pid_t pid) {
    // Signal 0 delivers nothing and only checks. EPERM still means that the process exists, under
    // another user.
    return kill(pid, 0) == 0 || errno == EPERM;
}

std::vector<WindowHandle> FindOnceFound(const std::vector<std::uint32_t>& pids, const std::vector<bool>& expectFound) {
    std::vector<WindowHandle> found;
    WaitUntil(
        [&] {
            found = SystemProcesses().FindProcessWindows(pids);
            for (std::size_t i = 0; i < pids.size(); ++i) {
                // Both vectors run parallel to `pids`. With {10, 11} and {true, false}, a window
                // for 10 ends the wait, whatever the search gave for 11.
                if (expectFound[i] && found[i] == 0) {
                    return false;
                }
            }
            return true;
        },
        kWaitLimit);
    return found;
}

WindowHandle FindOnceFound(std::uint32_t pid) {
    return FindOnceFound({pid}, {true}).front();
}

bool Freeze(pid_t pid) {
    if (kill(pid, SIGSTOP) != 0) {
        return false;
    }
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    return WaitUntil([&] {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            // The state follows the command name, which is in parentheses and may hold blanks.
            const std::string stat = ReadFile(task.path() / "stat");
            const std::size_t end = stat.rfind(')');
            // In "12 (a b) T 1" the last parenthesis is at 7, so the state letter is at 9.
            // Searching from the back copes with a name that itself holds a parenthesis.
            if (end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] != 'T') {
                return false;
            }
        }
        // If the task folder cannot be opened the loop runs zero times, and this keeps that from
        // passing as stopped.
        return !error;
    });
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
        previous_ = old;
    }
    if (value) {
        setenv(name_.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    if (previous_) {
        setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

SilentBus::SilentBus() {
    EXPECT_FALSE(socket_.Address().empty()) << "no silent bus";
    // The member order matters: bus_ is destroyed before socket_, so the variable is restored
    // while the socket still exists.
    bus_.emplace("DBUS_SESSION_BUS_ADDRESS", socket_.Address());
}

bool AsUnprivilegedUser(const std::function<bool()>& scenario) {
    if (geteuid() != 0) {
        return scenario();
    }
    const pid_t child = fork();
    if (child == 0) {
        // Root's supplementary groups would stay with the child and let it in where "nobody" may
        // not go; they go first, while dropping them is still allowed.
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
            _exit(2);
        }
        // _exit ends the child without running the exit handlers and destructors it inherited from
        // the test process. Only the exit code reaches the parent, so a failure recorded by a
        // gtest macro in the child would be lost.
        _exit(scenario() ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace brisal::test
