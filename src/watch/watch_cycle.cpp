#include "watch/watch_cycle.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

#include "util/filename.h"
#include "util/strings.h"
#include "watch/process_list.h"

namespace brisal {
namespace {

constexpr std::wstring_view kDebugPrivilege = L"SeDebugPrivilege";
constexpr std::size_t kDataRows = kLastDataRow - kFirstDataRow + 1;

// A listed process that the process name matches, with the window found for it.
struct Match {
    std::wstring name;
    std::uint32_t pid = 0;
    WindowHandle window = 0;
};

// The windows of every match are found in one pass over the top-level windows. When more processes
// match than the table has rows, those with a window take the rows first: a program that runs as
// several processes usually has one window, and that is the one to watch.
std::vector<Match> ChooseMatches(const ProcessList& list, const std::wstring& name, ProcessSystem& processes) {
    std::vector<Match> matches;
    if (name.empty()) {
        return matches;
    }
    std::vector<std::uint32_t> pids;
    for (const ProcessListEntry& entry : list) {
        if (entry.name.find(name) != std::wstring::npos) {
            matches.push_back({entry.name, entry.processId, 0});
            pids.push_back(entry.processId);
        }
    }
    if (matches.empty()) {
        return matches;
    }
    const std::vector<WindowHandle> windows = processes.FindProcessWindows(pids);
    for (std::size_t i = 0; i < matches.size() && i < windows.size(); ++i) {
        matches[i].window = windows[i];
    }
    if (matches.size() > kDataRows) {
        std::stable_partition(matches.begin(), matches.end(), [](const Match& m) { return m.window != 0; });
        matches.resize(kDataRows);
    }
    return matches;
}

// A process keeps its own window, status and stall count when it lands in another row, and a
// process new to the table starts with them empty: a restarted program listed before a stalled one
// must not inherit that one's count and be terminated at its first unanswered probe.
void EnterMatches(ui::StringGrid& grid, const std::vector<Match>& matches) {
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
    int row = kFirstDataRow;
    for (const Match& match : matches) {
        grid.SetCell(kColProcessName, row, match.name);
        grid.SetCell(kColPid, row, std::to_wstring(match.pid));
        Carried carried{};
        for (const Carried& item : previous) {
            if (item.pid == match.pid) {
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

// Terminates through the handle held since before the probe, so the process that stalled is the
// one that goes, even if it ended meanwhile and its number passed to another. Without that handle
// the process is opened by number, and a refused open reports its own code (such as access denied)
// rather than the invalid-handle error of terminating nothing. An entry that cannot be written
// stops nothing here. A record of the hung process, where asked for, comes first, while it is
// still there to be recorded.
void Terminate(WatchWindow& window, WatchServices& services, int row, std::uint32_t pid, UniqueSystemHandle& held) {
    ui::StringGrid& grid = window.StringGrid;
    ProcessSystem& processes = services.processes;
    ActionLog log(services.addToLog);
    if (window.Records != nullptr) {
        window.Records->Record(log, pid, grid.Cell(kColProcessName, row), held.get(),
                               [&window] { return window.Application.Terminated(); });
        // The record's wait runs the close question on Windows: after a Yes, nothing is terminated.
        if (window.Application.Terminated()) {
            return;
        }
    }
    grid.SetCell(kColStalled, row, L"0");
    log.Add(grid.Cell(kColPid, row) + L" has stopped responding, terminating process.",
            {LogPriority::Notice, pid, LogKind::Termination});

    bool gone = false;
    std::uint32_t error = 0;
    if (held) {
        // One that ended on its own since the probe needs no termination, only the restart.
        gone = processes.ProcessHasEnded(held.get()) || processes.TerminateProcess(held.get(), 0);
        if (!gone) {
            error = processes.GetLastError();
        }
    } else {
        UniqueSystemHandle process(processes, processes.OpenProcess(kProcessTerminate, false, pid));
        gone = process && processes.TerminateProcess(process.get(), 0);
        if (!gone) {
            error = processes.GetLastError();
        }
    }
    held.reset();
    if (window.Counters) {
        ++(gone ? window.Counters->terminations : window.Counters->terminationFailures);
    }
    if (gone) {
        window.TimerRestart.SetEnabled(true);
        log.Add(L"Restart timer triggered (20 seconds) ....", {LogPriority::Notice, pid, LogKind::RestartTimer});
        return;
    }
    const LogContext failure{LogPriority::Error, pid, LogKind::Failure};
    log.Add(L"Failed to terminate process, error 0x" + Hex8(error), failure);
    log.Add(L"  error: " + SystemErrorText(services.messages, error), failure);
}

void WatchRow(WatchWindow& window, WatchServices& services, int row, WindowHandle found, const std::wstring& base) {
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
    if (found == 0) {
        return;
    }

    // Held from here to a termination: while it is open, the number cannot pass to another process.
    UniqueSystemHandle held(processes, processes.OpenProcess(kProcessTerminate | kSynchronize, false, pid));
    // The window was found when the table was filled; a window that no longer belongs to this
    // process (gone, or its handle reused) is not this process's to probe.
    if (processes.WindowProcessId(found) != pid) {
        return;
    }
    // Window handles carry 32 significant bits, also in 64-bit processes.
    grid.SetCell(kColHWnd, row, Hex8(static_cast<std::uint32_t>(found)));
    const bool answered = processes.ProbeWindow(found, services.timing.probeLimitMs);
    // The program was told to end while the probe waited (on Windows the wait runs the close
    // question): the probe counts for nothing, and nothing is terminated after the stop entry.
    if (window.Application.Terminated()) {
        return;
    }
    if (window.Counters) {
        ++window.Counters->probes;
        window.Counters->unansweredProbes += answered ? 0 : 1;
    }
    if (answered) {
        grid.SetCell(kColStatus, row, L"Running");
        grid.SetCell(kColStalled, row, L"0");
        ShowProbeResult(window, services, base, L"   OK at ");
        return;
    }
    grid.SetCell(kColStatus, row, L"Not responding");
    ShowProbeResult(window, services, base, L"   down at ");
    const std::int64_t stalled = ParseDecimal(grid.Cell(kColStalled, row)) + 1;
    grid.SetCell(kColStalled, row, std::to_wstring(stalled));
    if (window.Records != nullptr) {
        window.Records->Unanswered(pid, stalled);
    }
    if (stalled >= kStallLimit) {
        Terminate(window, services, row, pid, held);
    }
}

// The matches kept for the table stand for all: those with a window take the rows first.
void TellIfUnprobed(WatchWindow& window,
                    const WatchServices& services,
                    ActionLog& log,
                    const std::wstring& name,
                    const std::vector<Match>& matches) {
    if (window.Unprobed == nullptr) {
        return;
    }
    const bool probeable = std::any_of(matches.begin(), matches.end(), [](const Match& m) { return m.window != 0; });
    const std::wstring_view first = matches.empty() ? std::wstring_view() : matches.front().name;
    if (const auto entry = window.Unprobed->Cycle(services.processes.WaylandSession(), name, first, probeable)) {
        log.Add(*entry, {LogPriority::Notice, matches.front().pid});
    }
}

// Watching, unless a termination made the restart pending.
void ArmNextCycle(WatchWindow& window, const WatchServices& services) {
    if (window.Counters) {
        ++window.Counters->cycles;
        window.Counters->lastCycleEnd = NowUTC(services.clock);
    }
    if (!window.TimerRestart.Enabled()) {
        window.TimerTick.SetEnabled(true);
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
        // Not written: watching stops here, with both timers off.
        services.addToLog(L"Monitor program V" + services.version.FileVersionText() + L" starting",
                          {.kind = LogKind::Start});
    }
    try {
        window.LabelTimestamp.SetCaption(FormatDateTime(kLastCheckPattern, NowUTC(services.clock), services.format));
        const std::wstring name = window.LabeledEditProcessName.Text();
        const std::wstring base = RemoveFileExt(name);
        std::vector<Match> matches;
        {
            ProcessList list;
            GetProcessList(list, Duplicates::Accept, services.processes);
            matches = ChooseMatches(list, name, services.processes);
        }
        ActionLog log(services.addToLog);
        TellIfUnprobed(window, services, log, name, matches);
        EnterMatches(window.StringGrid, matches);
        for (int row = kFirstDataRow; row <= kLastDataRow; ++row) {
            const auto index = static_cast<std::size_t>(row - kFirstDataRow);
            const WindowHandle found = index < matches.size() ? matches[index].window : 0;
            if (window.Application.Terminated()) {
                break;
            }
            try {
                WatchRow(window, services, row, found, base);
            } catch (...) {
                // A failing row is dropped for this cycle; the other rows are still watched.
            }
        }
        log.RaiseFailure();
    } catch (...) {
        // Only the stopped states stop watching: the next cycle still comes, and the caller shows
        // the failure.
        ArmNextCycle(window, services);
        throw;
    }
    ArmNextCycle(window, services);
}

}  // namespace brisal
