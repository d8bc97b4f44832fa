#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/fake_canvas.h"
#include "fakes/form_fixture.h"
#include "util/filename.h"
#include "watch/watch_cycle.h"

namespace brisal {
namespace {

using test::FormFixture;

// The log view's entries without their time stamps.
std::vector<std::wstring> Entries(const TFormBrisal& form) {
    std::vector<std::wstring> entries;
    const std::wstring& text = form.MemoLog.Text();
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find(L'\n', start);
        end = end == std::wstring::npos ? text.size() : end;
        std::wstring line = text.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r') {
            line.pop_back();
        }
        const std::size_t stamp = line.find(L" UTC  ");
        entries.push_back(stamp == std::wstring::npos ? line : line.substr(stamp + 6));
        start = end + 1;
    }
    return entries;
}

test::FakeProcess& AddHungProcess(FormFixture& f, std::uint32_t pid) {
    test::FakeProcess process;
    process.exeFile = kDefaultProcessName;
    process.pid = pid;
    process.window = 0x10000 + pid;
    process.probe = test::Probe::Hangs;
    f.processes.processes.push_back(process);
    return f.processes.processes.back();
}

TEST(FormCreate, PreparesCaptionLogViewAndWatchTable) {
    FormFixture f;
    f.files.Put(FormFixture::kLogPath, "2024-Jul-04 10:00:00 UTC  Monitor program V1.0.0.0 stopping\r\n");
    TFormBrisal& form = f.Build();
    EXPECT_EQ(form.Form.Caption(), L"Brisal - V1.2.3.4");
    EXPECT_EQ(form.LogFileName(), FormFixture::kLogPath);
    EXPECT_EQ(form.MemoLog.Text(), L"2024-Jul-04 10:00:00 UTC  Monitor program V1.0.0.0 stopping\r\n");
    EXPECT_FALSE(form.StartLogged);
    EXPECT_EQ(f.application.Title(), test::kBrisalName);
    const wchar_t* headers[] = {L"Process name", L"PID", L"HWnd", L"Status", L"Stalled"};
    for (int col = 0; col < 5; ++col) {
        EXPECT_EQ(form.StringGrid.Cell(col, 0), headers[col]);
        for (int row = 1; row <= 3; ++row) {
            EXPECT_EQ(form.StringGrid.Cell(col, row), L"");
        }
    }
    EXPECT_TRUE(form.TimerTick.Enabled());
    EXPECT_EQ(f.time.DueAt(form.TimerTick), 100);
    EXPECT_FALSE(form.TimerRestart.Enabled());
    EXPECT_EQ(form.TimerRestart.Interval(), 20000u);
}

TEST(FormCreate, RowHeightFollowsTheDefaultFontAndColumnWidthsTheDesktopFont) {
    // Tahoma -11 measures 13 pixels a line; Segoe UI -12 (the desktop's) 6 pixels a character.
    const int defaultName = static_cast<int>(kDefaultProcessName.size());
    struct Case {
        const char* name;
        std::optional<ui::Font> desktop;
        std::optional<std::wstring> storedName;
        int charWidth;
        int col0Width;
    };
    const Case cases[] = {
        {"desktop font, default name", ui::Font{L"Segoe UI", -12}, std::nullopt, 6, defaultName * 6 + 8},
        {"desktop font, stored name", ui::Font{L"Segoe UI", -12}, L"Quillon.exe", 6, 11 * 6 + 8},
        {"desktop font, stored empty name", ui::Font{L"Segoe UI", -12}, L"", 6, 8},
        {"large desktop font", ui::Font{L"Segoe UI", -20}, std::nullopt, 10, defaultName * 10 + 8},
        {"no desktop font: the design font stays", std::nullopt, std::nullopt, 6, defaultName * 6 + 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormFixture f;
        f.fonts.iconTitleFont = c.desktop;
        if (c.storedName) {
            f.registry.PutValue(kHkeyCurrentUser, FormFixture::kSettingsKey, L"ProcessName", kRegSz,
                                test::FakeRegistry::Sz(*c.storedName).data);
        }
        TFormBrisal& form = f.Build();
        EXPECT_EQ(form.Form.DesktopFont(), c.desktop.has_value());
        EXPECT_EQ(form.StringGrid.DefaultRowHeight(), 13 + 4);
        EXPECT_EQ(form.StringGrid.ColWidth(0), c.col0Width);
        EXPECT_EQ(form.StringGrid.ColWidth(1), 4 * c.charWidth + 8);
        EXPECT_EQ(form.StringGrid.ColWidth(2), 8 * c.charWidth + 8);
        EXPECT_EQ(form.StringGrid.ColWidth(3), 14 * c.charWidth + 8);
        EXPECT_EQ(form.StringGrid.ColWidth(4), 7 * c.charWidth + 8);
        // A name typed later does not change the width.
        form.LabeledEditProcessName.SetText(L"A much longer process name.exe");
        EXPECT_EQ(form.StringGrid.ColWidth(0), c.col0Width);
    }
}

TEST(FormCreate, ScalesItsMarginsAtOtherPixelDensities) {
    FormFixture f;
    f.fonts.dpi = 144;
    f.fonts.iconTitleFont = ui::Font{L"Segoe UI", -18};
    TFormBrisal& form = f.Build();
    // Tahoma 8 points at 144 dpi is -16: 18 pixels a line.
    EXPECT_EQ(form.StringGrid.DefaultRowHeight(), 18 + 6);
    EXPECT_EQ(form.StringGrid.ColWidth(1), 4 * 9 + 12);
}

TEST(FormCreate, TheDesignTextOfTheLogViewIsNeverShown) {
    for (const bool unreadable : {false, true}) {
        SCOPED_TRACE(unreadable ? "unreadable file" : "no file");
        FormFixture f;
        if (unreadable) {
            f.files.Put(FormFixture::kLogPath, "history");
            f.files.heldByOthers.insert(FormFixture::kLogPath);
        }
        EXPECT_EQ(f.Build().MemoLog.Text(), L"");
    }
}

// The program dispatches FormCreate as it does every handler. The steps before the failure have
// fixed the caption and the log file, and the watch timer runs already: the window still watches.
TEST(FormCreate, AFailureIsShownAndWatchingGoesOn) {
    FormFixture f;
    f.fonts.measuringFails = true;
    f.form = std::make_unique<TFormBrisal>(f.services);
    TFormBrisal& form = *f.form;
    form.Loaded();
    f.application.Dispatch([&] { form.FormCreate(); });
    ASSERT_EQ(f.boxes.shown.size(), 1u);
    EXPECT_EQ(f.boxes.shown[0].text, L"Cannot measure text.");
    EXPECT_EQ(f.boxes.shown[0].caption, f.application.Title());
    EXPECT_EQ(form.Form.Caption(), L"Brisal - V1.2.3.4");

    test::FakeProcess process;
    process.exeFile = kDefaultProcessName;
    process.pid = 4242;
    process.window = 0xA0B0C;
    f.processes.processes.push_back(process);
    f.time.Advance(100 + 15000);
    EXPECT_EQ(f.LogBytes(), "2024-Jul-05 14:03:09 UTC  Monitor program V1.2.3.4 starting\r\n");
    EXPECT_EQ(form.Form.Caption(), RemoveFileExt(kDefaultProcessName) + L"   OK at 14:03 UTC");
    EXPECT_EQ(f.processes.ProbeCount(), 2);
    EXPECT_TRUE(form.TimerTick.Enabled());
    EXPECT_EQ(f.boxes.shown.size(), 1u);
}

// The first watch cycle runs while FormCreate's error box is open. When it cannot write its start
// entry, watching stops: that must be told once the box closes, not dropped because one was open.
TEST(FormCreate, AStartEntryFailingWhileItsErrorBoxIsOpenIsShownOnceItCloses) {
    FormFixture f;
    f.fonts.measuringFails = true;
    f.files.Put(FormFixture::kLogPath, "history\r\n");
    f.files.heldByOthers.insert(FormFixture::kLogPath);
    f.form = std::make_unique<TFormBrisal>(f.services);
    TFormBrisal& form = *f.form;
    form.Loaded();
    int open = 0;
    int mostOpen = 0;
    f.boxes.whileShown = [&] {
        mostOpen = std::max(mostOpen, ++open);
        if (f.boxes.shown.size() == 1) {
            f.time.Advance(100);
        }
        --open;
    };
    f.application.Dispatch([&] { form.FormCreate(); });
    ASSERT_EQ(f.boxes.shown.size(), 2u);
    EXPECT_EQ(f.boxes.shown[0].text, L"Cannot measure text.");
    EXPECT_TRUE(f.boxes.shown[1].text.starts_with(L"Cannot create file \"C:\\Brisal\\Brisal.log\"."))
        << testing::PrintToString(f.boxes.shown[1].text);
    EXPECT_EQ(mostOpen, 1) << "never a box on a box";
    EXPECT_TRUE(form.StartLogged);
    EXPECT_FALSE(form.TimerTick.Enabled());
    EXPECT_FALSE(form.TimerRestart.Enabled());
}

TEST(StringGridDrawCell, CentresHeaderTextsThreePixelsDownAndLeavesDataCells) {
    FormFixture f;
    TFormBrisal& form = f.Build();
    test::RecordingCanvas canvas;
    const ui::Rect cell{70, 0, 110, 17};
    form.StringGridDrawCell(1, 0, cell, canvas);
    ASSERT_EQ(canvas.drawn.size(), 2u);
    EXPECT_EQ(canvas.drawn[0].kind, test::RecordingCanvas::Drawn::kFill);
    EXPECT_EQ(canvas.drawn[0].rect, cell);
    EXPECT_EQ(canvas.drawn[1].kind, test::RecordingCanvas::Drawn::kText);
    EXPECT_EQ(canvas.drawn[1].text, L"PID");
    EXPECT_EQ(canvas.drawn[1].rect, (ui::Rect{70, 3, 110, 17}));
    EXPECT_EQ(canvas.drawn[1].format, ui::kDtCenter);

    canvas.drawn.clear();
    form.StringGrid.SetCell(1, 2, L"1234");
    form.StringGridDrawCell(1, 2, {70, 36, 110, 53}, canvas);
    EXPECT_TRUE(canvas.drawn.empty());
}

TEST(MainWindow, FirstCycleLogsTheStartEntryAndTheCaptionFollowsTheProbe) {
    FormFixture f;
    TFormBrisal& form = f.Build();
    test::FakeProcess process;
    process.exeFile = kDefaultProcessName;
    process.pid = 4242;
    process.window = 0xA0B0C;
    f.processes.processes.push_back(process);
    f.time.Advance(99);
    EXPECT_FALSE(form.StartLogged);
    f.time.Advance(1);
    EXPECT_TRUE(form.StartLogged);
    EXPECT_EQ(f.LogBytes(), "2024-Jul-05 14:03:09 UTC  Monitor program V1.2.3.4 starting\r\n");
    EXPECT_EQ(form.Form.Caption(), RemoveFileExt(kDefaultProcessName) + L"   OK at 14:03 UTC");
    EXPECT_EQ(f.application.Title(), form.Form.Caption());
    EXPECT_EQ(form.StringGrid.Cell(2, 1), L"000A0B0C");
    EXPECT_EQ(f.time.DueAt(form.TimerTick), 100 + 15000);
}

TEST(MainWindow, AStartEntryThatCannotBeWrittenStopsWatchingWithOneErrorBox) {
    FormFixture f;
    f.files.folders[L"C:\\Brisal"] = false;
    TFormBrisal& form = f.Build();
    f.time.Advance(60 * 60 * 1000);
    ASSERT_EQ(f.boxes.shown.size(), 1u);
    EXPECT_EQ(f.boxes.shown[0].text.rfind(L"Cannot create file \"C:\\Brisal\\Brisal.log\". ", 0), 0u);
    EXPECT_EQ(f.boxes.shown[0].text.back(), L'.');
    EXPECT_EQ(f.boxes.shown[0].caption, test::kBrisalName);
    EXPECT_FALSE(form.TimerTick.Enabled());
    EXPECT_FALSE(form.TimerRestart.Enabled());
    EXPECT_EQ(form.MemoLog.LineCount(), 1) << "the entry still reached the view";
}

TEST(CloseQuery, NoKeepsTheWindowAndLogsNothing) {
    FormFixture f;
    TFormBrisal& form = f.Build();
    f.boxes.answers = {ui::kIdNo};
    EXPECT_FALSE(form.Form.Close());
    ASSERT_EQ(f.boxes.shown.size(), 1u);
    EXPECT_EQ(f.boxes.shown[0].text, L"You are still running, are you sure you wish to exit?");
    EXPECT_EQ(f.boxes.shown[0].caption, L"Brisal - Confirm program exit");
    EXPECT_EQ(f.boxes.shown[0].flags, ui::kMbYesNo | ui::kMbIconQuestion | ui::kMbDefButton2);
    EXPECT_EQ(form.MemoLog.Text(), L"");
    EXPECT_FALSE(f.files.Exists(FormFixture::kLogPath));
    // A box that cannot be shown keeps the window open as well.
    f.boxes.answers = {0};
    EXPECT_FALSE(form.FormCloseQuery());
    EXPECT_TRUE(form.TimerTick.Enabled());
}

TEST(CloseQuery, YesLogsTheStopEntryAndTheSettingsAreStoredAtShutdown) {
    FormFixture f;
    TFormBrisal& form = f.Build();
    form.LabeledEditProcessName.SetText(L"Quillon.exe");
    f.boxes.answers = {ui::kIdYes};
    form.ButtonCloseClick();
    EXPECT_EQ(f.LogBytes(), "2024-Jul-05 14:03:09 UTC  Monitor program V1.2.3.4 stopping\r\n");
    EXPECT_EQ(f.StoredSetting(L"ProcessName"), L"<none>") << "nothing is stored before shutdown";
    f.Destroy();
    EXPECT_EQ(f.StoredSetting(L"ProcessName"), L"Quillon.exe");
    EXPECT_EQ(f.StoredSetting(L"RestartAction"), kDefaultRestartAction);
    // The next run shows what the last one stored.
    EXPECT_EQ(f.Build().LabeledEditProcessName.Text(), L"Quillon.exe");
}

TEST(CloseQuery, AStopEntryThatCannotBeWrittenIsShownAndTheCloseGoesOn) {
    FormFixture f;
    TFormBrisal& form = f.Build();
    f.files.Put(FormFixture::kLogPath, "");
    f.files.heldByOthers.insert(FormFixture::kLogPath);
    f.boxes.answers = {ui::kIdYes};
    EXPECT_TRUE(form.Form.Close());
    ASSERT_EQ(f.boxes.shown.size(), 2u);
    EXPECT_EQ(f.boxes.shown[1].text.rfind(L"Cannot create file \"C:\\Brisal\\Brisal.log\". ", 0), 0u);
    EXPECT_EQ(f.boxes.shown[1].flags, ui::kMbOk | ui::kMbIconError);
    EXPECT_NE(form.MemoLog.Text().find(L"Monitor program V1.2.3.4 stopping"), std::wstring::npos);
    f.Destroy();
    EXPECT_EQ(f.StoredSetting(L"ProcessName"), kDefaultProcessName);
}

TEST(CloseQuery, SessionEndingStoresTheSettingsAtOnceAndOnlyOnce) {
    FormFixture f;
    TFormBrisal& form = f.Build();
    form.LabeledEditRestartAction.SetText(L"D:\\Restart.cmd");
    form.SessionEnding();
    EXPECT_TRUE(f.application.Terminated());
    EXPECT_EQ(f.StoredSetting(L"RestartAction"), L"D:\\Restart.cmd");
    const int writes = f.registry.calls.setValue;
    f.Destroy();
    EXPECT_EQ(f.registry.calls.setValue, writes);
}

// A signal to end, or a session that ends with no room for the question: no box at all, also when
// the stop entry cannot reach the file, and the settings are stored at once.
TEST(CloseQuery, EndingWithoutTheQuestionLogsTheStopEntryAndStoresTheSettings) {
    for (const bool logHeld : {false, true}) {
        SCOPED_TRACE(logHeld ? "log file held" : "log file free");
        FormFixture f;
        TFormBrisal& form = f.Build();
        if (logHeld) {
            f.files.Put(FormFixture::kLogPath, "");
            f.files.heldByOthers.insert(FormFixture::kLogPath);
        }
        form.LabeledEditProcessName.SetText(L"Quillon.exe");
        form.EndWithoutQuestion();
        EXPECT_TRUE(f.boxes.shown.empty());
        EXPECT_TRUE(f.application.Terminated());
        EXPECT_EQ(f.StoredSetting(L"ProcessName"), L"Quillon.exe");
        EXPECT_NE(form.MemoLog.Text().find(L"Monitor program V1.2.3.4 stopping"), std::wstring::npos);
        EXPECT_EQ(f.LogBytes(), logHeld ? "" : "2024-Jul-05 14:03:09 UTC  Monitor program V1.2.3.4 stopping\r\n");
    }
}

TEST(CloseQuery, ClosingWhileARestartIsPendingMeansTheRestartNeverRuns) {
    FormFixture f;
    f.shell.files.insert(std::wstring(kDefaultRestartAction));
    TFormBrisal& form = f.Build();
    test::FakeProcess hung;
    hung.exeFile = kDefaultProcessName;
    hung.pid = 20;
    hung.window = 0x30;
    hung.probe = test::Probe::Hangs;
    f.processes.processes.push_back(hung);
    while (!form.TimerRestart.Enabled()) {
        ASSERT_TRUE(f.time.AdvanceUntilFired(form.TimerTick));
    }
    f.boxes.answers = {ui::kIdYes};
    ASSERT_TRUE(form.Form.Close());
    f.Destroy();
    f.time.Advance(60'000);
    EXPECT_TRUE(f.shell.launches.empty());
}

// Between a Yes and the end of the session (Windows asks every program before it ends any), the
// window still gets its timers and queries: a restart that falls due, a cycle, a second query (a
// log-off while the stop entry's error box is open, or a click on Close) change nothing any more.
TEST(AfterYes, NoCycleOrRestartRunsAndAnotherQueryIsAnsweredYesWithoutAQuestion) {
    for (const bool stopEntryFails : {false, true}) {
        SCOPED_TRACE(stopEntryFails ? "stop entry not written" : "stop entry written");
        FormFixture f;
        f.shell.files.insert(std::wstring(kDefaultRestartAction));
        TFormBrisal& form = f.Build();
        AddHungProcess(f, 20);
        while (!form.TimerRestart.Enabled()) {
            ASSERT_TRUE(f.time.AdvanceUntilFired(form.TimerTick));
        }
        // One a cycle would probe.
        AddHungProcess(f, 21).probe = test::Probe::Answers;
        const int probes = f.processes.ProbeCount();
        const std::size_t entries = Entries(form).size();
        std::vector<bool> during;
        if (stopEntryFails) {
            f.files.heldByOthers.insert(FormFixture::kLogPath);
            // The stop entry's error box: a log-off query comes while it is open.
            f.boxes.whileShown = [&] {
                if (f.boxes.shown.size() == 2) {
                    during.push_back(form.Form.CloseQuery());
                }
            };
        }
        f.boxes.answers = {ui::kIdYes};
        ASSERT_TRUE(form.Form.CloseQuery());
        EXPECT_EQ(during, stopEntryFails ? std::vector<bool>{true} : std::vector<bool>{});
        EXPECT_TRUE(form.Form.CloseQuery());
        f.time.Advance(5 * 60'000);
        EXPECT_EQ(f.boxes.shown.size(), stopEntryFails ? 2u : 1u) << "asked again";
        EXPECT_TRUE(f.shell.launches.empty()) << "restarted after Yes";
        EXPECT_EQ(f.processes.ProbeCount(), probes) << "probed after Yes";
        ASSERT_EQ(Entries(form).size(), entries + 1);
        EXPECT_EQ(Entries(form).back(), L"Monitor program V1.2.3.4 stopping");
    }
}

// On Linux a probe's wait runs the event loop, so events come while the cycle is on the stack.
// Three programs hang: a cycle probes them for 45 s, and the restart timer armed by the first
// termination comes due during the third probe. The one restart runs when the cycle has ended.
TEST(WhileAProbeWaits, TheRestartThatComesDueRunsOnceWhenTheCycleHasEnded) {
    FormFixture f;
    f.shell.files.insert(std::wstring(kDefaultRestartAction));
    f.processes.probeRunsEvents = true;
    TFormBrisal& form = f.Build();
    for (const std::uint32_t pid : {20u, 21u, 22u}) {
        AddHungProcess(f, pid);
    }
    std::vector<std::int64_t> launchedAt;
    f.shell.onLaunch = [&] { launchedAt.push_back(f.time.Now()); };
    std::int64_t cycleStart = 0;
    std::vector<std::wstring> rowPids;
    while (launchedAt.empty()) {
        if (rowPids.empty() && form.StartLogged) {
            for (int row = kFirstDataRow; row <= kLastDataRow; ++row) {
                rowPids.push_back(form.StringGrid.Cell(kColPid, row));
            }
        }
        cycleStart = f.time.DueAt(form.TimerTick).value_or(-1);
        ASSERT_GE(cycleStart, 0) << "watching stopped";
        ASSERT_TRUE(f.time.AdvanceUntilFired(form.TimerTick));
    }
    EXPECT_EQ(launchedAt, std::vector<std::int64_t>{cycleStart + 3 * 15000});
    std::vector<std::wstring> entries = Entries(form);
    ASSERT_GE(entries.size(), 9u);
    entries.erase(entries.begin(), entries.end() - 9);
    const std::wstring triggered = L"Restart timer triggered (20 seconds) ....";
    ASSERT_EQ(rowPids.size(), 3u);
    const std::wstring stopped = L" has stopped responding, terminating process.";
    EXPECT_EQ(entries, (std::vector<std::wstring>{rowPids[0] + stopped, triggered, rowPids[1] + stopped, triggered,
                                                  rowPids[2] + stopped, triggered,
                                                  L"Running: " + std::wstring(kDefaultRestartAction),
                                                  L"Restart succeeded", L"Monitoring continues ..."}));
    EXPECT_TRUE(form.TimerTick.Enabled());
    EXPECT_FALSE(form.TimerRestart.Enabled());
    f.time.Advance(60'000);
    EXPECT_EQ(launchedAt.size(), 1u);
}

// Three programs hang and have gone unanswered 14 times: the next cycle would terminate each.
// `runsEvents` makes the probes wait as the Linux program's do, else they block as on Windows.
TFormBrisal& BuildWithThreeProgramsAboutToBeTerminated(FormFixture& f, bool runsEvents) {
    f.shell.files.insert(std::wstring(kDefaultRestartAction));
    f.processes.probeRunsEvents = runsEvents;
    TFormBrisal& form = f.Build();
    for (const std::uint32_t pid : {20u, 21u, 22u}) {
        AddHungProcess(f, pid);
    }
    for (int cycle = 0; cycle < kStallLimit - 1; ++cycle) {
        EXPECT_TRUE(f.time.AdvanceUntilFired(form.TimerTick));
    }
    return form;
}

// A close, and the system's log-off query, that come while a probe waits are asked then and there
// (on Windows the wait runs the messages sent to the window): the query's answer is the user's.
// No lets the cycle go on; Yes ends the program with nothing counted, terminated or restarted
// after the stop entry, whether the probe is given up (Linux) or waits its time out (Windows).
TEST(WhileAProbeWaits, ACloseOrLogOffQueryIsAskedAtOnceAndYesEndsTheCycle) {
    for (const bool runsEvents : {true, false}) {
        for (const bool logOff : {false, true}) {
            SCOPED_TRACE(std::string(runsEvents ? "Linux wait" : "Windows wait") + (logOff ? ", log-off" : ", close"));
            FormFixture f;
            TFormBrisal& form = BuildWithThreeProgramsAboutToBeTerminated(f, runsEvents);
            const int probesBefore = f.processes.ProbeCount();
            std::vector<bool> answers;
            std::size_t boxesInProbe = 0;
            f.processes.duringProbe = [&] {
                if (answers.empty()) {
                    answers.push_back(logOff ? form.Form.CloseQuery() : form.Form.Close());
                    boxesInProbe = f.boxes.shown.size();
                }
            };
            f.boxes.answers = {ui::kIdNo};
            ASSERT_TRUE(f.time.AdvanceUntilFired(form.TimerTick));
            EXPECT_EQ(boxesInProbe, 1u);
            EXPECT_EQ(answers, std::vector<bool>{false});
            EXPECT_FALSE(f.application.Terminated());
            EXPECT_EQ(f.processes.terminateCalls, 3) << "No: the cycle went on";
            // The restart came due in the cycle where the probes run events, else it comes now.
            if (form.TimerRestart.Enabled()) {
                ASSERT_TRUE(f.time.AdvanceUntilFired(form.TimerRestart));
            }
            EXPECT_EQ(f.shell.launches.size(), 1u);

            // The restarted programs hang too, 14 times more.
            for (const std::uint32_t pid : {30u, 31u, 32u}) {
                AddHungProcess(f, pid);
            }
            f.processes.duringProbe = nullptr;
            for (int cycle = 0; cycle < kStallLimit - 1; ++cycle) {
                ASSERT_TRUE(f.time.AdvanceUntilFired(form.TimerTick));
            }
            const std::vector<std::wstring> before = Entries(form);
            const int probesThen = f.processes.ProbeCount();
            answers.clear();
            f.processes.duringProbe = [&] {
                if (answers.empty()) {
                    answers.push_back(logOff ? form.Form.CloseQuery() : form.Form.Close());
                }
            };
            f.boxes.answers = {ui::kIdYes};
            ASSERT_TRUE(f.time.AdvanceUntilFired(form.TimerTick));
            EXPECT_EQ(answers, std::vector<bool>{true});
            EXPECT_TRUE(f.application.Terminated());
            EXPECT_EQ(f.processes.ProbeCount(), probesThen + 1) << "no probe after Yes";
            EXPECT_EQ(f.processes.terminateCalls, 3);
            std::vector<std::wstring> after = Entries(form);
            ASSERT_EQ(after.size(), before.size() + 1);
            EXPECT_EQ(after.back(), L"Monitor program V1.2.3.4 stopping");
            for (int row = kFirstDataRow; row <= kLastDataRow; ++row) {
                EXPECT_EQ(form.StringGrid.Cell(kColStalled, row), L"14") << "row " << row;
            }
            f.time.Advance(60'000);
            EXPECT_EQ(f.shell.launches.size(), 1u) << "nothing restarted after the stop entry";
            EXPECT_EQ(Entries(form).size(), after.size());
            EXPECT_GT(probesThen, probesBefore);
        }
    }
}

// While the question is open no cycle starts (one would run inside it, and its probes would hold up
// the answer); a second close brings the open question forward instead of asking again; an end
// signal meanwhile writes the one stop entry, and a Yes that follows it closes and writes none.
TEST(WhileTheQuestionIsOpen, NoCycleStartsASecondCloseBringsItForwardAndTheProgramEndsOnce) {
    FormFixture f;
    TFormBrisal& form = f.Build();
    AddHungProcess(f, 20);
    ASSERT_TRUE(f.time.AdvanceUntilFired(form.TimerTick));
    const int probes = f.processes.ProbeCount();
    std::vector<bool> secondClose;
    f.boxes.whileShown = [&] {
        f.time.Advance(5 * 60'000);
        secondClose.push_back(form.Form.Close());
    };
    f.boxes.answers = {ui::kIdNo};
    EXPECT_FALSE(form.Form.Close());
    EXPECT_EQ(f.processes.ProbeCount(), probes) << "a cycle ran inside the question";
    EXPECT_EQ(secondClose, std::vector<bool>{false});
    EXPECT_EQ(f.boxes.shown.size(), 1u);
    EXPECT_EQ(f.boxes.broughtForward, 1);
    // No: watching goes on at the timer's next firing.
    ASSERT_TRUE(f.time.AdvanceUntilFired(form.TimerTick, 15'000));
    EXPECT_EQ(f.processes.ProbeCount(), probes + 1);

    f.boxes.whileShown = [&] {
        form.EndWithoutQuestion();
        form.EndWithoutQuestion();
    };
    f.boxes.answers = {ui::kIdYes};
    EXPECT_TRUE(form.Form.Close());
    EXPECT_TRUE(f.application.Terminated());
    EXPECT_EQ(Entries(form),
              (std::vector<std::wstring>{L"Monitor program V1.2.3.4 starting", L"Monitor program V1.2.3.4 stopping"}));
}

// SIGHUP and SIGTERM at log-out, while a probe waits: one stop entry, the probe given up and
// counted for nothing.
TEST(WhileAProbeWaits, TwoEndSignalsEndTheProgramOnce) {
    FormFixture f;
    f.processes.probeRunsEvents = true;
    TFormBrisal& form = f.Build();
    AddHungProcess(f, 20);
    f.processes.duringProbe = [&] {
        form.EndWithoutQuestion();
        form.EndWithoutQuestion();
        throw std::runtime_error("The probe was abandoned");
    };
    ASSERT_TRUE(f.time.AdvanceUntilFired(form.TimerTick));
    EXPECT_TRUE(f.boxes.shown.empty());
    EXPECT_TRUE(f.application.Terminated());
    EXPECT_EQ(form.StringGrid.Cell(kColStalled, 1), L"");
    EXPECT_EQ(f.LogBytes(),
              "2024-Jul-05 14:03:09 UTC  Monitor program V1.2.3.4 starting\r\n"
              "2024-Jul-05 14:03:24 UTC  Monitor program V1.2.3.4 stopping\r\n");
}

}  // namespace
}  // namespace brisal
