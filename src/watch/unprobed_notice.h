#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brisal {

// On a Wayland desktop a program's windows can be probed only when it is on the accessibility bus,
// which some toolkits join only when asked. This tells the user once in the log when the watched
// program runs but cannot be probed, and how to change that.
class UnprobedNotice {
  public:
    // One watch cycle's finding for the process name: the file name of the first matching process
    // (empty when none matched) and whether any match had a window to probe. The entry to log, if
    // this cycle calls for one.
    std::optional<std::wstring> Cycle(bool waylandSession,
                                      std::wstring_view processName,
                                      std::wstring_view firstMatch,
                                      bool anyProbeable);

  private:
    std::wstring unprobedSince_;  // the process name found running, none probe-able, last cycle
    std::wstring told_;           // the process name the entry was written for, not probed since
};

// The entry for a program that runs but cannot be probed.
std::wstring UnprobedEntry(std::wstring_view program);

}  // namespace brisal
