#pragma once

#include "launch/shell.h"
#include "log/log_entry.h"
#include "probe/process_system.h"
#include "ui/edit.h"
#include "ui/string_grid.h"
#include "ui/timer.h"
#include "watch/watch_counters.h"

namespace brisal {

// What the restart action reads and writes on the main window.
struct RestartWindow {
    ui::StringGrid& StringGrid;
    ui::Timer& TimerTick;
    ui::Timer& TimerRestart;
    const ui::Edit& LabeledEditRestartAction;
    WindowHandle owner;                 // the main window, owner of anything the shell shows
    WatchCounters* Counters = nullptr;  // none: nothing counted
};

struct RestartServices {
    Shell& shell;
    unsigned launchLimitMs;
    AddToLogFunction addToLog;
};

// The restart action, once per arming of the restart timer: opens the restart program or script
// through the shell and either resumes watching with an empty table or leaves watching stopped. A
// log entry that cannot be written stops nothing; the first such failure is raised at the end.
void RunRestartAction(RestartWindow& window, RestartServices& services);

}  // namespace brisal
