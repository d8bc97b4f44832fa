#include "app/brisal_form.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include "ui/layout.h"
#include "util/scope_guard.h"
#include "util/strings.h"
#include "watch/restart_action.h"
#include "watch/watch_cycle.h"

namespace brisal {
namespace {

constexpr std::array<const wchar_t*, 5> kHeaders = {L"Process name", L"PID", L"HWnd", L"Status", L"Stalled"};

// What each column must be wide enough for; column 0 takes the process name's text instead.
constexpr std::array<const wchar_t*, 5> kWidthSamples = {L"", L"8888", L"88888888", L"Not responding", L"Stalled"};

constexpr int kDefaultColWidth = 125;
constexpr int kDefaultRowHeight = 24;

}  // namespace

TFormBrisal::TFormBrisal(FormServices& services)
    : Form(services.fonts, L"Brisal", ui::Font{L"Tahoma", -11}),
      ButtonClose(L"Close"),
      TimerTick(services.timers, services.timing.firstTickMs, true),
      StringGrid(5, 4, kDefaultColWidth, kDefaultRowHeight),
      LabeledEditProcessName(services.settings,
                             L"LabeledEditProcessName",
                             std::wstring(kDefaultProcessName),
                             L"Process name to monitor",
                             L"ProcessName"),
      LabelStatus(L"Note: "),
      MemoLog(L"MemoLog"),
      LabelLog(L"Log"),
      LabeledEditRestartAction(services.settings,
                               L"LabeledEditRestartAction",
                               std::wstring(kDefaultRestartAction),
                               L"File name of program or script to run for restart",
                               L"RestartAction"),
      TimerRestart(services.timers, services.timing.restartDelayMs, false),
      LabelTimestamp(L"Timestamp"),
      services_(services),
      format_(FormatSettings::FromLocale(services.locale)),
      log_(MemoLog, services.logFiles, services.codePage, services.clock, format_, services.messages) {
    // The handlers let failures escape: the peer that delivers an event shows them, in one place.
    ButtonClose.SetOnClick([this] { ButtonCloseClick(); });
    StringGrid.SetOnDrawCell([this](int col, int row, const ui::Rect& rect, ui::Canvas& canvas) {
        StringGridDrawCell(col, row, rect, canvas);
    });
    Form.SetOnCloseQuery([this] { return FormCloseQuery(); });
    TimerRestart.SetOnTimer([this] { TimerRestartTimer(); });
    // The watch timer starts counting its first 100 ms here, as soon as it has its handler.
    TimerTick.SetOnTimer([this] { TimerTickTimer(); });
}

// The restart of a program that is gone, the records of hung ones and the metrics file have no
// edit: they are set in the registry only.
void TFormBrisal::Loaded() {
    LabeledEditProcessName.Loaded();
    LabeledEditRestartAction.Loaded();
    restartWhenGone_ = ReadRegistryString(services_.settings, L"RestartWhenGone") == L"1";
    if (services_.hangRecords != nullptr && ReadRegistryString(services_.settings, L"HangDumps") == L"1") {
        hangRecords_.emplace(*services_.hangRecords, HangRecordFolder(services_.logFileName), services_.clock,
                             services_.messages, services_.hangRecordLimit);
    }
    if (std::wstring path = ReadRegistryString(services_.settings, L"MetricsFile"); !path.empty()) {
        metrics_.emplace(services_.logFiles, services_.messages, std::move(path));
    }
}

void TFormBrisal::FormCreate() {
    try {
        Form.SetDesktopFont(true);
    } catch (...) {
        // The window keeps its design font.
    }
    StartLogged = false;
    Form.SetCaption(Form.Caption() + L" - V" + services_.version.FileVersionText());
    log_.Start(services_.logFileName, services_.logLineBreak);

    // The grid has not painted yet, so its surface still has the default font, not the desktop's.
    const int dpi = Form.Dpi();
    StringGrid.SetDefaultRowHeight(services_.fonts.TextHeight(ui::DefaultFont(dpi), L"Cy") + ui::ScaleForDpi(4, dpi));
    for (int col = 0; col < StringGrid.ColCount(); ++col) {
        StringGrid.SetCell(col, 0, kHeaders[static_cast<std::size_t>(col)]);
    }
    for (int col = 0; col < StringGrid.ColCount(); ++col) {
        const std::wstring sample =
            col == 0 ? LabeledEditProcessName.Text() : kWidthSamples[static_cast<std::size_t>(col)];
        StringGrid.SetColWidth(col, Form.TextWidth(sample) + ui::ScaleForDpi(8, dpi));
    }
}

// Asked at once, also while a probe waits: a log-off query must be answered with the user's answer,
// not refused for the probe's sake. One question at a time: a close that comes while it is open
// brings it forward. Yes tells the application to end before anything else runs, so that a probe
// that waits is given up and nothing more is counted, terminated or restarted. A stop entry that
// cannot be written is shown, but does not keep the program from ending: the user must be able to
// exit, log off and shut down while the log file is locked. Once the program is ending (a Yes, a
// signal), every later query is answered yes without a question: the session waits for it.
bool TFormBrisal::FormCloseQuery() {
    if (services_.application.Terminated()) {
        return true;
    }
    if (questionOpen_) {
        services_.boxes.BringForward();
        return false;
    }
    int answer = 0;
    {
        questionOpen_ = true;
        const ScopeGuard closed([this] { questionOpen_ = false; });
        answer = services_.boxes.Show(L"You are still running, are you sure you wish to exit?",
                                      L"Brisal - Confirm program exit",
                                      ui::kMbYesNo | ui::kMbIconQuestion | ui::kMbDefButton2);
    }
    if (answer != ui::kIdYes) {
        return false;
    }
    // Ended meanwhile (a signal): its stop entry is written already.
    if (services_.application.Terminated()) {
        return true;
    }
    services_.application.Terminate();
    // Before the stop entry, which stays the last: the file's last write may give an entry of its own.
    EndMetrics();
    try {
        AddToLog(L"Monitor program V" + services_.version.FileVersionText() + L" stopping", {.kind = LogKind::Stop});
    } catch (...) {
        services_.application.ShowException(std::current_exception());
    }
    return true;
}

void TFormBrisal::ButtonCloseClick() {
    Form.Close();
}

// Header texts are centred a little below the top edge, over the default drawing wiped out by the
// fill; data cells keep their default drawing.
void TFormBrisal::StringGridDrawCell(int col, int row, const ui::Rect& rect, ui::Canvas& canvas) {
    if (row != 0) {
        return;
    }
    const std::wstring& text = StringGrid.Cell(col, 0);
    canvas.FillRect(rect);
    ui::Rect textRect = rect;
    textRect.top += ui::ScaleForDpi(3, Form.Dpi());
    canvas.DrawString(text, textRect, ui::kDtCenter);
}

// The cycle is never re-entered, nor started while the close question is open (its timer comes
// again), and the restart that came due while it ran runs once it has ended, after its failure,
// if any, is shown.
void TFormBrisal::TimerTickTimer() {
    if (cycleRunning_ || questionOpen_ || services_.application.Terminated()) {
        return;
    }
    WatchWindow window{StringGrid,
                       TimerTick,
                       TimerRestart,
                       LabelTimestamp,
                       LabelStatus,
                       Form,
                       services_.application,
                       LabeledEditProcessName,
                       StartLogged,
                       &unprobed_,
                       &counters_,
                       hangRecords_ ? &*hangRecords_ : nullptr};
    WatchServices watch{services_.processes,
                        services_.clock,
                        format_,
                        services_.messages,
                        services_.version,
                        services_.timing,
                        [this](std::wstring_view message, LogContext context) { AddToLog(message, context); }};
    std::exception_ptr failure;
    cycleRunning_ = true;
    try {
        RunWatchCycle(window, watch);
    } catch (...) {
        failure = std::current_exception();
    }
    cycleRunning_ = false;
    WriteMetrics();
    if (failure) {
        services_.application.ShowException(failure);
    } else {
        // After the cycle, not in it: the restart it may start must not wait for the cycle's end.
        services_.application.Dispatch([this] { RestartIfGone(); });
    }
    RunWhatWaitedForTheCycle();
}

// Nothing more starts once the program is ending: a restart would launch a program that nobody
// watches.
void TFormBrisal::RunWhatWaitedForTheCycle() {
    const bool restart = std::exchange(restartWaiting_, false);
    if (restart && TimerRestart.Enabled() && !services_.application.Terminated()) {
        services_.application.Dispatch([this] { TimerRestartTimer(); });
    }
}

// A program that went away on its own is started the way a terminated one is, with the same
// entries and outcomes; one that a termination has already armed the restart for is left to it.
void TFormBrisal::RestartIfGone() {
    const std::wstring name = LabeledEditProcessName.Text();
    if (!restartWhenGone_ || name.empty() || TimerRestart.Enabled() || services_.application.Terminated()) {
        return;
    }
    bool found = false;
    for (int row = kFirstDataRow; row <= kLastDataRow; ++row) {
        found = found || ReadPid(StringGrid, row) != 0;
    }
    if (!gone_.CycleEnded(found)) {
        return;
    }
    // Watching goes on only when the restart action succeeds, as after a termination.
    TimerTick.SetEnabled(false);
    const AddToLogFunction add = [this](std::wstring_view message, LogContext context) { AddToLog(message, context); };
    ActionLog log(add);
    log.Add(name + L" is not running, starting it.", {LogPriority::Notice, 0, LogKind::RestartOutcome});
    try {
        TimerRestartTimer();
    } catch (...) {
        if (!log.Failed()) {
            throw;
        }
    }
    log.RaiseFailure();
}

// Nothing starts once the program is ending: between a Yes and the session's end the timer still
// comes, and the program it would start would run unwatched.
void TFormBrisal::TimerRestartTimer() {
    if (services_.application.Terminated()) {
        return;
    }
    if (cycleRunning_) {
        restartWaiting_ = true;
        return;
    }
    RestartWindow window{StringGrid, TimerTick, TimerRestart, LabeledEditRestartAction, Handle, &counters_};
    RestartServices restart{services_.shell, services_.timing.launchLimitMs,
                            [this](std::wstring_view message, LogContext context) { AddToLog(message, context); }};
    gone_.Restarted();
    // A failed restart stops watching for good: the file must say so now, not at a next cycle.
    try {
        RunRestartAction(window, restart);
    } catch (...) {
        WriteMetrics();
        throw;
    }
    WriteMetrics();
}

// Watching when a timer is armed: the next cycle, or the restart that resumes watching.
void TFormBrisal::WriteMetrics(bool ending) {
    if (!metrics_) {
        return;
    }
    MetricsState state{services_.version.FileVersionText(),
                       LabeledEditProcessName.Text(),
                       !ending && (TimerTick.Enabled() || TimerRestart.Enabled()),
                       0,
                       0,
                       counters_};
    for (int row = kFirstDataRow; row <= kLastDataRow; ++row) {
        if (ReadPid(StringGrid, row) != 0) {
            ++state.processesShown;
            state.longestStall =
                std::max(state.longestStall, static_cast<int>(ParseDecimal(StringGrid.Cell(kColStalled, row))));
        }
    }
    // Written alone, beside the watch: the entry reaches the view even when the log file fails,
    // and neither failure makes an error box.
    if (const std::optional<MetricsEntry> entry = metrics_->Write(state)) {
        try {
            AddToLog(entry->text, entry->context);
        } catch (...) {
        }
    }
}

// A clean stop leaves the file saying that nothing is watched any more, and nothing writes it again.
void TFormBrisal::EndMetrics() {
    if (!metrics_) {
        return;
    }
    WriteMetrics(true);
    metrics_.reset();
}

void TFormBrisal::SessionEnding() {
    EndMetrics();
    LabeledEditProcessName.ReleaseRegistryValue();
    LabeledEditRestartAction.ReleaseRegistryValue();
    services_.application.Terminate();
}

// Nobody may be there to answer an error box, and nothing may keep the program from ending: a stop
// entry that cannot be written stays in the view only.
void TFormBrisal::EndWithoutQuestion() {
    // Two signals at once (SIGHUP and SIGTERM at log-out) end the program once.
    if (services_.application.Terminated()) {
        return;
    }
    EndMetrics();
    try {
        AddToLog(L"Monitor program V" + services_.version.FileVersionText() + L" stopping", {.kind = LogKind::Stop});
    } catch (...) {
        // Dropped: see above.
    }
    SessionEnding();
}

void TFormBrisal::AddToLog(std::wstring_view message, LogContext context) {
    log_.AddToLog(message, context);
}

}  // namespace brisal
