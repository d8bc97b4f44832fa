#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_fonts.h"
#include "fakes/fake_messages.h"
#include "fakes/fake_processes.h"
#include "fakes/virtual_time.h"
#include "log/log_entry.h"
#include "ui/application.h"
#include "ui/edit.h"
#include "ui/form.h"
#include "ui/label.h"
#include "ui/string_grid.h"
#include "ui/timer.h"
#include "util/datetime_format.h"
#include "util/error.h"
#include "util/timing.h"
#include "util/version.h"
#include "watch/watch_cycle.h"

namespace brisal::test {

class FakeVersionInfo : public VersionInfo {
  public:
    std::wstring text = L"1.2.3.4";
    std::wstring FileVersionText() const override { return text; }
};

// Records log entries. While `fails` is set, or for an entry that contains `failsOn`, the entry is
// recorded and then the write fails, as AddToLog does when the log file cannot be written.
class FakeLog {
  public:
    std::vector<std::wstring> entries;
    std::vector<LogContext> contexts;  // one per entry
    bool fails = false;
    std::wstring failsOn;
    int failures = 0;

    void Clear() {
        entries.clear();
        contexts.clear();
    }

    void Add(std::wstring_view message, LogContext context = {}) {
        entries.emplace_back(message);
        contexts.push_back(context);
        if (fails || (!failsOn.empty() && message.find(failsOn) != std::wstring_view::npos)) {
            ++failures;
            throw Error(L"Cannot create file \"C:\\Brisal\\Brisal.log\". Access is denied");
        }
    }
};

// The main window's state that a watch cycle works on, with fake processes and virtual time. The
// watch timer runs RunWatchCycle through the application's dispatcher, as the main window does;
// the restart timer only counts its firings (and switches itself off).
struct WatchFixture {
    VirtualTime time;
    FakeProcessSystem processes{time};
    FakeMessageTable messages;
    FakeMessageBoxes boxes;
    FakeVersionInfo version;
    FakeLog log;
    FormatSettings format = FormatSettings::English();
    Timing timing;

    ui::StringGrid grid{5, 4, 64, 24};
    ui::Timer timerTick{time, timing.firstTickMs, true};
    ui::Timer timerRestart{time, timing.restartDelayMs, false};
    ui::Label labelTimestamp{L"Timestamp"};
    ui::Label labelStatus{L"Note: "};
    FakeFontSystem fonts;
    ui::Form caption{fonts, L"Brisal - V1.2.3.4", ui::Font{L"Tahoma", -11}};  // the window
    ui::Application application{boxes, L"Brisal"};
    ui::Edit processName{L"LabeledEditProcessName", L"Torvek.exe"};
    bool startLogged = false;
    UnprobedNotice unprobed;
    std::vector<std::int64_t> restartFirings;  // virtual times

    WatchWindow window{grid,    timerTick,   timerRestart, labelTimestamp, labelStatus,
                       caption, application, processName,  startLogged,    &unprobed};
    WatchServices services{processes,
                           time,
                           format,
                           messages,
                           version,
                           timing,
                           [this](std::wstring_view message, LogContext context) { log.Add(message, context); }};

    WatchFixture() {
        const wchar_t* headers[] = {L"Process name", L"PID", L"HWnd", L"Status", L"Stalled"};
        for (int col = 0; col < 5; ++col) {
            grid.SetCell(col, 0, headers[col]);
        }
        timerTick.SetOnTimer([this] { application.Dispatch([this] { RunWatchCycle(window, services); }); });
        timerRestart.SetOnTimer([this] {
            restartFirings.push_back(time.Now());
            timerRestart.SetEnabled(false);
        });
    }

    // Every handle the watch engine opened is closed once, whatever the test did.
    ~WatchFixture() {
        EXPECT_EQ(processes.OpenHandleCount(), 0u) << "a handle was left open";
        EXPECT_EQ(processes.badCloses, 0) << "a handle was closed twice";
    }

    // Idles until the next watch cycle has run.
    bool NextCycle() { return time.AdvanceUntilFired(timerTick); }

    void SetRow(int row, const std::vector<std::wstring>& cells) {
        for (int col = 0; col < 5; ++col) {
            grid.SetCell(col, row, cells.at(static_cast<std::size_t>(col)));
        }
    }

    // One row's cells from column 0 to 4.
    std::vector<std::wstring> Row(int row) const {
        std::vector<std::wstring> cells;
        for (int col = 0; col < 5; ++col) {
            cells.push_back(grid.Cell(col, row));
        }
        return cells;
    }

    // The reference holds until the next process is added.
    FakeProcess& AddProcess(std::wstring exeFile, std::uint32_t pid, Probe probe = Probe::Answers) {
        FakeProcess process;
        process.exeFile = std::move(exeFile);
        process.pid = pid;
        process.window = 0x10000 + pid;
        process.probe = probe;
        processes.processes.push_back(process);
        return processes.processes.back();
    }
};

}  // namespace brisal::test
