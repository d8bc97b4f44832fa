#include "watch/restart_action.h"

#include <string>

#include "watch/watch_cycle.h"

namespace brisal {
namespace {

constexpr LogContext kRestart{.priority = LogPriority::Notice, .kind = LogKind::RestartOutcome};
constexpr LogContext kFailure{.priority = LogPriority::Error, .kind = LogKind::Failure};

void Count(const RestartWindow& window, bool succeeded) {
    if (window.Counters) {
        ++(succeeded ? window.Counters->restarts : window.Counters->restartFailures);
    }
}

void Restart(RestartWindow& window, RestartServices& services, ActionLog& log) {
    const std::wstring path = window.LabeledEditRestartAction.Text();
    if (path.empty() || !services.shell.FileExists(path)) {
        Count(window, false);
        log.Add(L"File: " + path + L" not found.", kFailure);
        return;
    }
    log.Add(L"Running: " + path, kRestart);
    if (services.shell.Open(window.owner, path, services.launchLimitMs) <= 32) {
        Count(window, false);
        log.Add(L"Restart failed", kFailure);
        log.Add(L"Monitoring stopped", kFailure);
        return;
    }
    Count(window, true);
    log.Add(L"Restart succeeded", kRestart);
    log.Add(L"Monitoring continues ...", kRestart);
    for (int row = kFirstDataRow; row <= kLastDataRow; ++row) {
        for (int col = kColProcessName; col <= kColStalled; ++col) {
            window.StringGrid.SetCell(col, row, {});
        }
    }
    window.TimerTick.SetEnabled(true);
}

}  // namespace

// An entry that cannot be written neither stops nor delays the restart: the action runs to its
// end, and only then is the first failure raised for the caller to show.
void RunRestartAction(RestartWindow& window, RestartServices& services) {
    window.TimerRestart.SetEnabled(false);
    ActionLog log(services.addToLog);
    Restart(window, services, log);
    log.RaiseFailure();
}

}  // namespace brisal
