#include "watch/unprobed_notice.h"

namespace brisal {

// A program appears on the accessibility bus only some time after it starts, so the entry waits
// until it has been seen for a whole cycle without a window to probe. It is written once for a
// process name, however many processes the program runs, until one of them has been probed.
std::optional<std::wstring> UnprobedNotice::Cycle(bool waylandSession,
                                                  std::wstring_view processName,
                                                  std::wstring_view firstMatch,
                                                  bool anyProbeable) {
    if (anyProbeable) {
        unprobedSince_.clear();
        told_.clear();
        return std::nullopt;
    }
    if (!waylandSession || firstMatch.empty() || processName.empty() || processName == told_) {
        unprobedSince_.clear();
        return std::nullopt;
    }
    if (unprobedSince_ != processName) {
        unprobedSince_ = processName;
        return std::nullopt;
    }
    unprobedSince_.clear();
    told_ = processName;
    return UnprobedEntry(firstMatch);
}

std::wstring UnprobedEntry(std::wstring_view program) {
    return std::wstring(program) +
           L" runs without a window that can be probed on this Wayland desktop, so a hang would go unnoticed."
           L" Start it with ACCESSIBILITY_ENABLED=1, QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 and GNOME_ACCESSIBILITY=1"
           L" in its environment,"
           L" or through the restart action, to have it watched.";
}

}  // namespace brisal
