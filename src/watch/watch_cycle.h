#pragma once

#include <cstdint>
#include <string_view>

#include "log/log_entry.h"
#include "probe/process_system.h"
#include "record/hang_record.h"
#include "ui/application.h"
#include "ui/edit.h"
#include "ui/form.h"
#include "ui/label.h"
#include "ui/string_grid.h"
#include "ui/timer.h"
#include "util/datetime.h"
#include "util/datetime_format.h"
#include "util/error_text.h"
#include "util/timing.h"
#include "util/version.h"
#include "watch/unprobed_notice.h"
#include "watch/watch_counters.h"

namespace brisal {

// Columns of the watch table; row 0 holds the headers, rows 1 to 3 one watched process each.
inline constexpr int kColProcessName = 0;
inline constexpr int kColPid = 1;
inline constexpr int kColHWnd = 2;
inline constexpr int kColStatus = 3;
inline constexpr int kColStalled = 4;
inline constexpr int kFirstDataRow = 1;
inline constexpr int kLastDataRow = 3;

// At this many consecutive unanswered probes a process is terminated.
inline constexpr int kStallLimit = 15;

// What a watch cycle reads and writes on the main window.
struct WatchWindow {
    ui::StringGrid& StringGrid;  // 5 x 4 text cells, row 0 headers
    ui::Timer& TimerTick;
    ui::Timer& TimerRestart;
    ui::Label& LabelTimestamp;
    ui::Label& LabelStatus;
    ui::Form& Form;  // its caption is also the taskbar text
    ui::Application& Application;
    const ui::Edit& LabeledEditProcessName;
    bool& StartLogged;
    UnprobedNotice* Unprobed = nullptr;  // none: no entry about programs that cannot be probed
    WatchCounters* Counters = nullptr;   // none: nothing counted
    HangRecords* Records = nullptr;      // none: no record of a hung process before its termination
};

// What a watch cycle uses besides the window.
struct WatchServices {
    ProcessSystem& processes;
    const Clock& clock;
    const FormatSettings& format;
    const MessageTable& messages;
    const VersionInfo& version;
    Timing timing;
    AddToLogFunction addToLog;
};

// One watch cycle: lists the processes whose file name contains the process name, keeps up to
// three of them in the table, probes each one's window and terminates a process at its 15th
// unanswered probe in a row, arming the restart timer. A log entry that cannot be written never
// stops a termination. A failure in the work on one row ends that row silently. A start entry
// that cannot be written leaves both timers off and raises; any other failure still arms the next
// cycle, then raises.
void RunWatchCycle(WatchWindow& window, WatchServices& services);

// The PID cell as a process id; 0 when empty or not a process id.
std::uint32_t ReadPid(const ui::StringGrid& grid, int row);

}  // namespace brisal
