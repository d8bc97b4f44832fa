#pragma once

// A restart program started in a child process of its own: its environment, the child's start
// between fork and exec, and the hold that keeps it until it is in a scope of its own. Shared by
// the shell's launch of a file and of a desktop entry.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "util/unique_fd_linux.h"

namespace brisal {

// What every started program finds, so that it can always be probed over the accessibility bus:
// Chromium, Qt and Firefox programs join it only when asked, each by its own variable, and a bus
// switched off in Brisal's own environment is not passed on.
inline constexpr const char* kAccessibilityOn[] = {"ACCESSIBILITY_ENABLED", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON",
                                                   "GNOME_ACCESSIBILITY"};

// Whether an environment variable switches the accessibility bus off for the program.
bool SwitchesAccessibilityOff(std::string_view name, std::string_view value);

// In the child, between fork and exec (only async-signal-safe calls): a fresh start, the wait for
// the parent's release, and the signals opened again just before the program runs.
void PrepareChild();
void WaitForRelease(int holdRead, int holdWrite);
void OpenSignals();

// What to run for a restart file, as argv; `shellFallback` runs the file through /bin/sh when the
// system cannot run it itself (a script without "#!"), as execvp and every shell do. It runs in
// `folder`, or in Brisal's working folder when that is empty.
struct Command {
    std::string program;
    std::vector<std::string> arguments;
    bool shellFallback = false;
    bool opener = false;
    std::string folder;
};

// A name that neither an interpreter nor the opener takes for an option or a web address.
std::string AsArgument(const std::string& file);

// All signals blocked on this thread while a child is made, so that none reaches Brisal's
// handlers in the child before it has put them back to their defaults.
class BlockedSignals {
  public:
    BlockedSignals() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous_);
    }
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;
    ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

  private:
    sigset_t previous_{};
};

// Lets a held child go on.
void Release(UniqueFd& holdWrite);

// What is left until the deadline; nothing once it has passed.
std::chrono::milliseconds LeftUntil(std::chrono::steady_clock::time_point deadline);

// Starts the command in a child held until it is in a scope of its own. 0 and the child's id, or
// the errno of the failure.
int Launch(const Command& command,
           const std::string& scopeName,
           std::chrono::steady_clock::time_point deadline,
           pid_t& pid);

}  // namespace brisal
