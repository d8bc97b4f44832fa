#pragma once

// A systemd user manager of a test's own, with its user bus, run by user-manager.sh beside this
// file; for the tests of what a restarted program's scope does.

#include <sys/types.h>

#include <string>

namespace brisal::test {

class UserManager {
  public:
    // Starts one, with its runtime folder and home in a fresh short-named folder (a socket's path
    // is short), and waits until it answers.
    explicit UserManager(const std::string& script);
    UserManager(const UserManager&) = delete;
    UserManager& operator=(const UserManager&) = delete;
    // Stops it with everything it started.
    ~UserManager();

    // Why the machine allows none here (not root, no mount namespace, no writable cgroup tree): a
    // reason to skip. Empty when it runs or failed.
    const std::string& Unavailable() const { return unavailable_; }
    // Why it failed to start or to answer within a minute: a fault. Empty when it runs.
    const std::string& Failure() const { return failure_; }
    const std::string& RuntimeFolder() const { return runtime_; }
    // Where its user units go.
    std::string UnitFolder() const { return home_ + "/.config/systemd/user"; }
    std::string BusAddress() const { return "unix:path=" + runtime_ + "/bus"; }
    // Runs `systemctl --user` with the arguments against it; its exit code.
    int Systemctl(const std::string& arguments) const;

  private:
    std::string folder_;
    std::string runtime_;
    std::string home_;
    std::string unavailable_;
    std::string failure_;
    pid_t pid_ = 0;
};

// The unit that a process belongs to (the last part of its cgroup that names a unit); empty when
// it has none or is gone.
std::string UnitOf(pid_t pid);

}  // namespace brisal::test
