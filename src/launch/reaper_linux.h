#pragma once

#include <sys/types.h>

#include <future>

namespace brisal {

// Waits for the child on a thread of its own: how it ended, as waitpid tells it, or -1 when that
// is lost.
std::future<int> Reap(pid_t pid);

}  // namespace brisal
