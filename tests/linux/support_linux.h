#pragma once

// What the tests of the Linux seams share: a folder of their own, files, waiting, the environment,
// and another user for what root may always do.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "probe/process_system.h"
#include "support/silent_bus_posix.h"

namespace brisal::test {

// A fresh folder for one test, named after it and the process, removed with everything in it.
class TempFolder {
  public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);
// The names of the entries in a folder.
std::set<std::string> Names(const std::filesystem::path& folder);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
// A file whose content the shell runs, made executable.
void WriteScript(const std::filesystem::path& path, const std::string& body);

// Checks `condition` every few milliseconds until it holds or `limit` has passed; whether it held.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30));

// Whether a process of that number exists, a zombie included.
bool ProcessExists(pid_t pid);

// The windows that one search finds for the processes, once every process that `expectFound` names
// has one; the last search's result when the wait ran out.
std::vector<WindowHandle> FindOnceFound(const std::vector<std::uint32_t>& pids, const std::vector<bool>& expectFound);
WindowHandle FindOnceFound(std::uint32_t pid);

// Stops the process with SIGSTOP and waits until every one of its threads has stopped: kill only
// asks, and a thread still running could answer a probe sent just after.
bool Freeze(pid_t pid);

// Sets (or with nullopt removes) an environment variable until the object goes.
class ScopedEnvironment {
  public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value);
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment();

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

// A bus that takes connections and never answers, standing as the session bus (and so as the user
// bus too) while it lives.
class SilentBus {
  public:
    SilentBus();

    const std::string& Address() const { return socket_.Address(); }

  private:
    SilentBusSocket socket_;
    std::optional<ScopedEnvironment> bus_;
};

// Root may read and write any file, so what a user may not do is tried as the user "nobody", whom
// only the files' modes let in: in a child process when the tests run as root, here otherwise.
// Whether `scenario` answered true; it tells what failed on standard error.
bool AsUnprivilegedUser(const std::function<bool()>& scenario);

}  // namespace brisal::test
