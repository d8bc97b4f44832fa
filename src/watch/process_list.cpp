#include "watch/process_list.h"

#include <algorithm>

#include "util/filename.h"

namespace brisal {

// The list is collected first and sorted once: inserting each entry at its sorted place would cost
// a move of the tail per entry. A stable sort over the walk reversed puts equal names newest first,
// over the walk as it came keeps the first spelling at the head of each run of equal names.
void GetProcessList(ProcessList& list, Duplicates mode, ProcessSystem& processes) {
    list.clear();
    UniqueSystemHandle snapshot(processes, processes.CreateProcessSnapshot(), kInvalidSystemHandle);
    if (!snapshot) {
        return;
    }
    ProcessList walked;
    ProcessEntry entry;
    for (bool more = processes.Process32First(snapshot.get(), entry); more;
         more = processes.Process32Next(snapshot.get(), entry)) {
        walked.push_back({ExtractFileName(entry.exeFile), entry.processId});
    }
    snapshot.reset();

    // A failed comparison counts as "less", as a result of 0 minus kCstrEqual would.
    const auto less = [&processes](const ProcessListEntry& a, const ProcessListEntry& b) {
        return processes.CompareNames(a.name, b.name) < kCstrEqual;
    };
    if (mode == Duplicates::Accept) {
        std::reverse(walked.begin(), walked.end());
        std::stable_sort(walked.begin(), walked.end(), less);
        list = std::move(walked);
        return;
    }
    std::stable_sort(walked.begin(), walked.end(), less);
    for (ProcessListEntry& item : walked) {
        if (!list.empty() && processes.CompareNames(list.back().name, item.name) == kCstrEqual) {
            list.back().processId = item.processId;
        } else {
            list.push_back(std::move(item));
        }
    }
}

}  // namespace brisal
