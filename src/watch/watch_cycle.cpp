#include "watch/watch_cycle.h"

#include <limits>
#include <string>
#include <vector>

#include "util/filename.h"
#include "util/strings.h"
#include "watch/process_list.h"

namespace brisal {
namespace {

constexpr std::wstring_view kDebugPrivilege = L"SeDebugPrivilege";

// A process keeps its own window, status and stall count when it lands in another row, and a
// process new to the table starts with them empty: a restarted program listed before a stalled one
// must not inherit that one's count and be terminated at its first unanswered probe.
void EnterMatches(ui::StringGrid& grid, const ProcessList& list, const std::wstring& name) {
    struct Carried {
        std::uint32_t pid;
        std::wstring hwnd;
        std::wstring status;
        std::wstring stalled;
    };
    std::vector<Carried> previous;
    for (int row = kFirstDataRow; row <= kLastDataRow; ++row) {
        if (const std::uint32_t pid = ReadPid(grid, row); pid != 0) {
            previous.push_back(
                {pid, grid.Cell(kColHWnd, row), grid.Cell(kColStatus, row), grid.Cell(kColStalled, row)});
        }
    }
    for (int row = kFirstDataRow; row <= kLastDataRow; ++row) {
        grid.SetCell(kColProcessName, row, {});
        grid.SetCell(kColPid, row, {});
    }
    if (name.empty()) {
        return;
    }
    int row = kFirstDataRow;
    for (const ProcessListEntry& entry : list) {
        if (row > kLastDataRow) {
            break;
        }
        if (entry.name.find(name) == std::wstring::npos) {
            continue;
        }
        grid.SetCell(kColProcessName, row, entry.name);
        grid.SetCell(kColPid, row, std::to_wstring(entry.processId));
        Carried carried{};
        for (const Carried& item : previous) {
            if (item.pid == entry.processId) {
                carried = item;
                break;
            }
        }
        grid.SetCell(kColHWnd, row, std::move(carried.hwnd));
        grid.SetCell(kColStatus, row, std::move(carried.status));
        grid.SetCell(kColStalled, row, std::move(carried.stalled));
        ++row;
    }
}

void ShowProbeResult(WatchWindow& window,
                     const WatchServices& services,
                     const std::wstring& base,
                     std::wstring_view result) {
    window.Form.SetCaption(base + std::wstring(result) +
                           FormatDateTime(kCaptionTimePattern, NowUTC(services.clock), services.format));
    window.Application.SetTitle(window.Form.Caption());
}

// The open for termination is tested on its own, so a refused open reports its own code (such as
// access denied) rather than the invalid-handle error of terminating nothing.
void Terminate(WatchWindow& window, WatchServices& services, int row, std::uint32_t pid) {
    ui::StringGrid& grid = window.StringGrid;
    ProcessSystem& processes = services.processes;
    grid.SetCell(kColStalled, row, L"0");
    services.addToLog(grid.Cell(kColPid, row) + L" has stopped responding, terminating process.");
    UniqueSystemHandle process(processes, processes.OpenProcess(kProcessTerminate, false, pid));
    std::uint32_t error = 0;
    if (!process) {
        error = processes.GetLastError();
    } else if (processes.TerminateProcess(process.get(), 0)) {
        process.reset();
        // Armed before the entry: a log file that cannot be written must not leave the program
        // terminated and never restarted.
        window.TimerRestart.SetEnabled(true);
        services.addToLog(L"Restart timer triggered (20 seconds) ....");
        return;
    } else {
        error = processes.GetLastError();
    }
    process.reset();
    services.addToLog(L"Failed to terminate process, error 0x" + Hex8(error));
    services.addToLog(L"  error: " + SystemErrorText(services.messages, error));
}

void WatchRow(WatchWindow& window, WatchServices& services, int row, const std::wstring& base) {
    ui::StringGrid& grid = window.StringGrid;
    ProcessSystem& processes = services.processes;
    const std::uint32_t pid = ReadPid(grid, row);
    if (pid == 0) {
        grid.SetCell(kColHWnd, row, {});
        grid.SetCell(kColStatus, row, {});
        grid.SetCell(kColStalled, row, {});
        return;
    }

    UniqueSystemHandle query(processes, processes.OpenProcess(kProcessQueryInformation, false, pid));
    grid.SetCell(kColHWnd, row, {});
    if (!query && processes.EnablePrivilege(processes.GetCurrentProcess(), kDebugPrivilege)) {
        query.reset(processes.OpenProcess(kProcessQueryInformation, false, pid));
    }
    if (!query) {
        const std::uint32_t error = processes.GetLastError();
        grid.SetCell(kColHWnd, row, L" ? ");
        window.LabelStatus.SetCaption(L"Error = $" + Hex8(error) + L", " + SystemErrorText(services.messages, error));
        return;
    }
    query.reset();

    const WindowHandle found = processes.FindProcessWindow(pid);
    if (found == 0) {
        return;
    }
    // Window handles carry 32 significant bits, also in 64-bit processes.
    grid.SetCell(kColHWnd, row, Hex8(static_cast<std::uint32_t>(found)));
    if (processes.ProbeWindow(found, services.timing.probeLimitMs)) {
        grid.SetCell(kColStatus, row, L"Running");
        grid.SetCell(kColStalled, row, L"0");
        ShowProbeResult(window, services, base, L"   OK at ");
        return;
    }
    grid.SetCell(kColStatus, row, L"Not responding");
    ShowProbeResult(window, services, base, L"   down at ");
    const std::int64_t stalled = ParseDecimal(grid.Cell(kColStalled, row)) + 1;
    grid.SetCell(kColStalled, row, std::to_wstring(stalled));
    if (stalled >= kStallLimit) {
        Terminate(window, services, row, pid);
    }
}

}  // namespace

std::uint32_t ReadPid(const ui::StringGrid& grid, int row) {
    const std::int64_t value = ParseDecimal(grid.Cell(kColPid, row));
    return value > 0 && value <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(value) : 0;
}

void RunWatchCycle(WatchWindow& window, WatchServices& services) {
    window.TimerTick.SetEnabled(false);
    window.TimerTick.SetInterval(services.timing.watchIntervalMs);
    if (!window.StartLogged) {
        window.StartLogged = true;
        services.addToLog(L"Monitor program V" + services.version.FileVersionText() + L" starting");
    }
    window.LabelTimestamp.SetCaption(FormatDateTime(kLastCheckPattern, NowUTC(services.clock), services.format));
    const std::wstring name = window.LabeledEditProcessName.Text();
    const std::wstring base = RemoveFileExt(name);
    {
        ProcessList list;
        GetProcessList(list, Duplicates::Accept, services.processes);
        EnterMatches(window.StringGrid, list, name);
    }
    for (int row = kFirstDataRow; row <= kLastDataRow; ++row) {
        try {
            WatchRow(window, services, row, base);
        } catch (...) {
            // A failing row is dropped for this cycle; the other rows are still watched.
        }
    }
    if (!window.TimerRestart.Enabled()) {
        window.TimerTick.SetEnabled(true);
    }
}

}  // namespace brisal
