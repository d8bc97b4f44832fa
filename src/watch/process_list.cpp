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
// comparison costs more than the walk of /proc itself. The keys share one buffer.
bool SortByKeys(ProcessList& walked, Duplicates mode, const ProcessSystem& processes, ProcessList& list) {
    struct Key {
        std::size_t start;
        std::size_t length;
        std::size_t entry;
    };
    std::wstring buffer;
    buffer.reserve(walked.size() * 32);
    std::vector<Key> keys;
    keys.reserve(walked.size());
    for (std::size_t i = 0; i < walked.size(); ++i) {
        const std::size_t start = buffer.size();
        if (!processes.AppendNameSortKey(walked[i].name, buffer)) {
            return false;
        }
        keys.push_back({start, buffer.size() - start, i});
    }
    const auto text = [&buffer](const Key& key) { return std::wstring_view(buffer).substr(key.start, key.length); };
    if (mode == Duplicates::Accept) {
        std::reverse(keys.begin(), keys.end());
    }
    std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) { return text(a) < text(b); });
    list.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        ProcessListEntry& entry = walked[keys[i].entry];
        if (mode != Duplicates::Accept && i > 0 && text(keys[i]) == text(keys[i - 1])) {
            list.back().processId = entry.processId;
        } else {
            list.push_back(std::move(entry));
        }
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
