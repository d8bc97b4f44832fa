#pragma once

#include <optional>
#include <string>

#include "log/log_entry.h"
#include "log/log_files.h"
#include "util/error_text.h"
#include "watch/watch_counters.h"

namespace brisal {

// The state of the watch at one moment, as the metrics tell it.
struct MetricsState {
    std::wstring version;
    std::wstring processName;
    bool watching = false;  // a restart pending counts as watching; stopped does not
    int processesShown = 0;
    int longestStall = 0;  // unanswered probes in a row, the most of any process shown
    WatchCounters counters;
};

// The state in Prometheus' text exposition format, UTF-8 with LF line ends: every metric with its
// help and type, no label that grows without bound.
std::string MetricsText(const MetricsState& state);

// A log entry that the metrics file asks for.
struct MetricsEntry {
    std::wstring text;
    LogContext context;
};

// The metrics file, replaced whole after each cycle so that a collector never reads half of it. A
// file that cannot be written is said once in the log, and once again when it can be written.
class MetricsFile {
  public:
    MetricsFile(LogFileSystem& files, const MessageTable& messages, std::wstring path);

    const std::wstring& Path() const { return path_; }
    // Writes the state; the entry to log when writing failed for the first time or works again.
    std::optional<MetricsEntry> Write(const MetricsState& state);

  private:
    LogFileSystem& files_;
    const MessageTable& messages_;
    std::wstring path_;
    bool failing_ = false;
};

}  // namespace brisal
