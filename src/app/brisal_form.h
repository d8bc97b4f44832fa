#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "launch/shell.h"
#include "log/code_page.h"
#include "log/event_log.h"
#include "log/log_files.h"
#include "probe/process_system.h"
#include "record/hang_record.h"
#include "settings/registry_variables.h"
#include "settings/vel_labeled_edit.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/canvas.h"
#include "ui/form.h"
#include "ui/label.h"
#include "ui/memo.h"
#include "ui/message_box.h"
#include "ui/string_grid.h"
#include "ui/timer.h"
#include "util/datetime.h"
#include "util/datetime_format.h"
#include "util/error_text.h"
#include "util/timing.h"
#include "util/version.h"
#include "watch/metrics.h"
#include "watch/restart_when_gone.h"
#include "watch/unprobed_notice.h"
#include "watch/watch_counters.h"

namespace brisal {

// Everything the main window reaches the system through. Each must outlive the window.
struct FormServices {
    ui::Application& application;
    ui::TimerHost& timers;
    const ui::FontSystem& fonts;
    ui::MessageBoxes& boxes;
    const RegistryContext& settings;
    ProcessSystem& processes;
    Shell& shell;
    LogFileSystem& logFiles;
    const AnsiCodePage& codePage;
    const Clock& clock;
    const LocaleInfo& locale;
    const MessageTable& messages;
    const VersionInfo& version;  // the program's version resource, read once
    std::wstring logFileName;    // where the log lives: SystemLogFileName on the real system
    std::wstring logLineBreak;   // how the log file's lines end: kSystemLineBreak on the real system
    Timing timing;
    // Where records of hung processes are written when the HangDumps setting asks for them.
    HangRecordSystem* hangRecords = nullptr;
    std::chrono::milliseconds hangRecordLimit = kHangRecordLimit;
};

// The texts of the two settings edits in the form's description, and so their defaults: the demo
// program and its restart script where their installation puts them on each system.
#ifdef _WIN32
inline constexpr std::wstring_view kDefaultProcessName = L"Torvek.exe";
inline constexpr std::wstring_view kDefaultRestartAction = L"C:\\Tools\\Quillon\\Torvek\\RestartTorvek.cmd";
#else
inline constexpr std::wstring_view kDefaultProcessName = L"torvek";
inline constexpr std::wstring_view kDefaultRestartAction = L"/opt/quillon/torvek/restart-torvek.sh";
#endif

// Brisal's main window, without a window: the controls as models, the two timers and the event
// handlers. The Win32 window shows it; tests run it as it is.
//
// Building it follows the form's description: the components are made in order with their
// settings; Loaded then lets the settings edits load their stored texts, and FormCreate prepares
// the rest. Destroying it stores the settings.
class TFormBrisal {
  public:
    explicit TFormBrisal(FormServices& services);
    TFormBrisal(const TFormBrisal&) = delete;
    TFormBrisal& operator=(const TFormBrisal&) = delete;

    // The after-load notification to every component, once they all exist.
    void Loaded();

    // Event handlers.
    void FormCreate();
    bool FormCloseQuery();
    void ButtonCloseClick();
    void StringGridDrawCell(int col, int row, const ui::Rect& rect, ui::Canvas& canvas);
    void TimerTickTimer();
    void TimerRestartTimer();

    // The end of the user's session after the close question was answered Yes: the settings are
    // stored at once, before the system may end the process, and the program ends.
    void SessionEnding();
    // The end of the program without the close question, when the session ends with no room for
    // one or the system asks the program to end: the stop entry as after Yes, then SessionEnding.
    void EndWithoutQuestion();

    // Sees every log entry from now on; null for none. It must outlive the window or be removed.
    void SetLogObserver(LogObserver* observer) { log_.SetObserver(observer); }

    const std::wstring& LogFileName() const { return log_.LogFileName(); }

    // The window itself: caption, font and closing.
    ui::Form Form;
    // Its components, in the order the form's description makes them.
    ui::Button ButtonClose;
    ui::Timer TimerTick;
    ui::StringGrid StringGrid;
    TvelLabeledEdit LabeledEditProcessName;
    ui::Label LabelStatus;
    ui::Memo MemoLog;
    ui::Label LabelLog;
    TvelLabeledEdit LabeledEditRestartAction;
    ui::Timer TimerRestart;
    ui::Label LabelTimestamp;

    bool StartLogged = false;
    // The window's handle once it has one: the owner of whatever the shell shows.
    WindowHandle Handle = 0;

  private:
    void AddToLog(std::wstring_view message, LogContext context);
    void RunWhatWaitedForTheCycle();
    void RestartIfGone();
    void WriteMetrics(bool ending = false);
    void EndMetrics();

    FormServices& services_;
    FormatSettings format_;
    UnprobedNotice unprobed_;
    EventLog log_;
    // A probe's wait and the close question's box run other events while they are on the stack:
    // what must not run inside them waits for their end, or does not run at all.
    bool cycleRunning_ = false;
    bool restartWaiting_ = false;
    bool questionOpen_ = false;
    // Whether a program that went away on its own is started again; read at start, never stored.
    bool restartWhenGone_ = false;
    RestartWhenGone gone_;
    WatchCounters counters_;
    // The metrics file when one is set; read at start, never stored. Gone once the stop is written.
    std::optional<MetricsFile> metrics_;
    // Records of hung processes, when the setting asks for them; read at start, never stored.
    std::optional<HangRecords> hangRecords_;
};

}  // namespace brisal
