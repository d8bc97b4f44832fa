#include "watch/restart_action.h"

#include <string>

#include "watch/watch_cycle.h"

namespace brisal {

// A failure to write the log leaves the action where it stands: the watch timer is enabled only as
// the very last step, so watching then stays stopped.
void RunRestartAction(RestartWindow& window, RestartServices& services) {
    window.TimerRestart.SetEnabled(false);
    const std::wstring path = window.LabeledEditRestartAction.Text();
    if (path.empty() || !services.shell.FileExists(path)) {
        services.addToLog(L"File: " + path + L" not found.");
        return;
    }
    services.addToLog(L"Running: " + path);
    if (services.shell.Open(window.owner, path) <= 32) {
        services.addToLog(L"Restart failed");
        services.addToLog(L"Monitoring stopped");
        return;
    }
    services.addToLog(L"Restart succeeded");
    services.addToLog(L"Monitoring continues ...");
    for (int row = kFirstDataRow; row <= kLastDataRow; ++row) {
        for (int col = kColProcessName; col <= kColStalled; ++col) {
            window.StringGrid.SetCell(col, row, {});
        }
    }
    window.TimerTick.SetEnabled(true);
}

}  // namespace brisal
