#include "watch/process_list.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/filename.h"

namespace brisal {

namespace {

// The same order from one sort key per name, where the system gives keys: a collation per
// comparison costs more than the walk of /proc itself.
bool SortByKeys(ProcessList& walked, Duplicates mode, const ProcessSystem& processes, ProcessList& list) {
    struct Keyed {
        std::wstring key;
        ProcessListEntry entry;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(walked.size());
    for (const ProcessListEntry& entry : walked) {
        std::optional<std::wstring> key = processes.NameSortKey(entry.name);
        if (!key) {
            return false;
        }
        keyed.push_back({std::move(*key), {}});
    }
    for (std::size_t i = 0; i < walked.size(); ++i) {
        keyed[i].entry = std::move(walked[i]);
    }
    if (mode == Duplicates::Accept) {
        std::reverse(keyed.begin(), keyed.end());
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    std::wstring_view last;
    bool any = false;
    for (Keyed& item : keyed) {
        if (mode != Duplicates::Accept && any && item.key == last) {
            list.back().processId = item.entry.processId;
            continue;
        }
        list.push_back(std::move(item.entry));
        last = item.key;
        any = true;
    }
    return true;
}

}  // namespace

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

    if (SortByKeys(walked, mode, processes, list)) {
        return;
    }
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
