#pragma once

#include <cstdint>

#include "util/datetime.h"

namespace brisal {

// What the watch has done since Brisal started, counted where the outcomes are known, for readers
// beyond the window such as the metrics file.
struct WatchCounters {
    std::uint64_t cycles = 0;
    std::uint64_t probes = 0;
    std::uint64_t unansweredProbes = 0;
    std::uint64_t terminations = 0;
    std::uint64_t terminationFailures = 0;
    std::uint64_t restarts = 0;  // the system took the restart file
    std::uint64_t restartFailures = 0;
    DateTime lastCycleEnd = 0;  // 0 before the first cycle
};

}  // namespace brisal
