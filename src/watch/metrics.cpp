/*
 * Renders the watch state as metrics text and writes it to a file. MetricsText builds the whole
 * text in memory, one Add call per metric, and MetricsFile::Write hands it to ReplaceFileWhole.
 * Write logs nothing itself: it returns an entry for the caller to log when the outcome differs
 * from that of the call before, which failing_ remembers.
 */
#include "watch/metrics.h"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

#include "util/strings.h"

namespace brisal {
namespace {

// Days from the date-time value's day 0 (1899-12-30) to the Unix epoch.
constexpr double kUnixEpochDay = 25569;

// A label value as the text format wants it: backslash, double quote and line feed escaped.
std::string LabelValue(std::wstring_view text) {
    std::string value;
    // Going byte by byte is enough: in UTF-8 the bytes of a multi-byte character are all 0x80 or
    // above, so none matches an escaped one.
    for (const char c : ToUtf8(text)) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '"':
                value += "\\\"";
                break;
            case '\n':
                value += "\\n";
                break;
            default:
                value += c;
        }
    }
    return value;
}

// Seconds since the Unix epoch, to the millisecond; 0 for no time yet.
std::string UnixSeconds(DateTime time) {
    // Without this case, 0 would come out as a moment in 1899.
    if (time == 0) {
        return "0";
    }
    // The time counts in days: 25569.5 is half a day after the epoch, 43200000 ms, and gives
    // "43200.000".
    const auto ms = std::llround((time - kUnixEpochDay) * static_cast<double>(kMsPerDay));
    // Adding 1000 and dropping the first digit keeps leading zeros: 7 ms gives 1007, then "007".
    const std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    return std::to_string(ms / 1000) + "." + fraction;
}

// Appends one metric as its help, type and sample lines. The labels come ready-made with their
// braces, and nothing is escaped here, so a line feed in an argument would break the format.
void Add(std::string& text,
         std::string_view name,
         std::string_view type,
         std::string_view help,
         const std::string& value,
         std::string_view labels = {}) {
    text.append("# HELP ").append(name).append(" ").append(help).append("\n");
    text.append("# TYPE ").append(name).append(" ").append(type).append("\n");
    text.append(name).append(labels).append(" ").append(value).append("\n");
}

}  // namespace

std::string MetricsText(const MetricsState& state) {
    const WatchCounters& counters = state.counters;
    std::string text;
    // A sample holds only a number, so the two strings travel as labels beside a constant 1.
    Add(text, "brisal_info", "gauge", "Brisal's version and the process name it watches.", "1",
        "{version=\"" + LabelValue(state.version) + "\",process_name=\"" + LabelValue(state.processName) + "\"}");
    Add(text, "brisal_watching", "gauge", "1 while Brisal watches (a restart pending included), 0 once it has stopped.",
        state.watching ? "1" : "0");
    Add(text, "brisal_processes", "gauge", "Matching processes shown in the watch table (at most 3).",
        std::to_string(state.processesShown));
    Add(text, "brisal_cycles_total", "counter", "Watch cycles since Brisal started.", std::to_string(counters.cycles));
    Add(text, "brisal_probes_total", "counter", "Window probes since Brisal started.", std::to_string(counters.probes));
    Add(text, "brisal_unanswered_probes_total", "counter", "Window probes not answered in time since Brisal started.",
        std::to_string(counters.unansweredProbes));
    // A gauge, unlike the totals around it, because the value falls again when a run ends.
    Add(text, "brisal_unanswered_probes_in_a_row", "gauge",
        "The longest run of unanswered probes in a row of the processes shown now (15 terminates).",
        std::to_string(state.longestStall));
    Add(text, "brisal_terminations_total", "counter", "Processes terminated for not answering since Brisal started.",
        std::to_string(counters.terminations));
    Add(text, "brisal_termination_failures_total", "counter", "Terminations that failed since Brisal started.",
        std::to_string(counters.terminationFailures));
    Add(text, "brisal_restarts_total", "counter",
        "Restarts whose program or script the system started, since Brisal started.",
        std::to_string(counters.restarts));
    Add(text, "brisal_restart_failures_total", "counter",
        "Restarts that failed (restart file missing or refused) since Brisal started.",
        std::to_string(counters.restartFailures));
    Add(text, "brisal_last_cycle_timestamp_seconds", "gauge", "When the last watch cycle ended, in Unix time.",
        UnixSeconds(counters.lastCycleEnd));
    return text;
}

// The file system and message table are kept by reference and must outlive this object.
MetricsFile::MetricsFile(LogFileSystem& files, const MessageTable& messages, std::wstring path)
    : files_(files), messages_(messages), path_(std::move(path)) {}

std::optional<MetricsEntry> MetricsFile::Write(const MetricsState& state) {
    const Replaced replaced = ReplaceFileWhole(files_, path_, MetricsText(state));
    if (replaced.ok()) {
        // The exchange reads the previous outcome and records this one, so only a success right
        // after a failure gives an entry.
        if (!std::exchange(failing_, false)) {
            return std::nullopt;
        }
        return MetricsEntry{L"Metrics file \"" + path_ + L"\" written again", {}};
    }
    // Only the first failure of a run gets past this, even if the cause changes during the run.
    if (std::exchange(failing_, true)) {
        return std::nullopt;
    }
    const std::wstring why = replaced.writeUntold ? L"Stream write error" : SystemErrorText(messages_, replaced.error);
    return MetricsEntry{L"Cannot write metrics file \"" + path_ + L"\". " + why,
                        {.priority = LogPriority::Error, .kind = LogKind::Failure}};
}

}  // namespace brisal
