#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "probe/process_system.h"

namespace brisal {

// A running process by the file name of its executable.
struct ProcessListEntry {
    std::wstring name;  // the last path component only
    std::uint32_t processId = 0;

    friend bool operator==(const ProcessListEntry&, const ProcessListEntry&) = default;
};

using ProcessList = std::vector<ProcessListEntry>;

// What a list does with names that compare equal.
enum class Duplicates {
    Ignore,  // one entry per name: the first spelling, the last process id
    Accept,  // one entry per process, equal names newest first
    Error,   // as Ignore; nothing is raised
};

// Fills `list` (emptied first) from a fresh process snapshot, sorted by name under the system's
// case-ignoring comparison. Empty when no snapshot can be taken.
void GetProcessList(ProcessList& list, Duplicates mode, ProcessSystem& processes);

}  // namespace brisal
