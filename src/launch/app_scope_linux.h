#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

namespace brisal {

// The name a desktop launcher gives the scope of a program it started, with Brisal as the
// launcher: "app-brisal-" + `name` escaped for a unit name + "-" + pid + ".scope".
std::string AppScopeName(std::string_view name, pid_t pid);

// Asks the user's service manager, over the user bus, for a transient scope `unit` holding the
// process, and waits until the process is in it or `limit` has passed. False when there is no
// user bus, no manager on it, or the manager refused; nothing else happens then.
bool MoveIntoAppScope(const std::string& unit, pid_t pid, std::chrono::milliseconds limit);

}  // namespace brisal
