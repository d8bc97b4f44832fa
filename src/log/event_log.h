#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "log/code_page.h"
#include "log/log_entry.h"
#include "log/log_files.h"
#include "ui/memo.h"
#include "util/datetime.h"
#include "util/datetime_format.h"
#include "util/error_text.h"

namespace brisal {

// The view holds at most this many lines after an entry; when it holds more than kLogLineLimit - 1,
// the oldest kLogLinesDropped go before the next entry.
inline constexpr int kLogLineLimit = 6000;
inline constexpr int kLogLinesDropped = 600;

// A log file larger than this is not loaded; it is kept under another name instead.
inline constexpr std::uint64_t kLogFileLoadLimit = 16 * 1024 * 1024;

// The event log: time-stamped entries in a view, mirrored whole into the log file after each one.
// Every object it is given must outlive it.
class EventLog {
  public:
    EventLog(ui::Memo& view,
             LogFileSystem& files,
             const AnsiCodePage& codePage,
             const Clock& clock,
             const FormatSettings& format,
             const MessageTable& messages);

    // Fixes LogFileName and the file's line break (the view's CR LF, or LF), empties the view and
    // loads the log file into it. Never fails: a file that cannot be loaded leaves the view empty,
    // and the first write keeps it as "<log file>.yyyymmdd-hhnnss.unreadable" (UTC) instead of
    // overwriting it. A file that another program holds is loaded once it is released, before
    // anything is written.
    void Start(std::wstring_view logFileName, std::wstring_view fileLineBreak);

    const std::wstring& LogFileName() const { return logFileName_; }

    // Adds one entry to the view, tells the observer, and rewrites the log file with the view's
    // text. Throws Error when the file cannot be written; the entry is in the view by then, and the
    // next entry that is written brings the file up to date.
    void AddToLog(std::wstring_view message, LogContext context = {});

    // Sees every entry from now on; null for none. It must outlive the log or be removed first.
    void SetObserver(LogObserver* observer) { observer_ = observer; }

  private:
    enum class Loaded { Text, NoFile, Held, Unreadable };
    Loaded LoadFile(std::wstring& text, std::uint32_t& error);
    void LoadHeldFile();
    std::uint32_t HoldingError(std::uint32_t error);
    void MoveUnreadableAside(DateTime now);
    void WriteLogFile(const std::wstring& text, DateTime now);
    [[noreturn]] void ThrowCannotCreate(std::uint32_t error) const;

    ui::Memo& view_;
    LogFileSystem& files_;
    const AnsiCodePage& codePage_;
    const Clock& clock_;
    const FormatSettings& format_;
    const MessageTable& messages_;
    LogObserver* observer_ = nullptr;
    std::wstring logFileName_;
    std::wstring fileLineBreak_ = L"\r\n";  // CR LF, LF or CR
    std::string fileLineBreakBytes_ = "\r\n";
    // A log file that exists but could not be loaded, still to be moved aside.
    bool keepUnreadable_ = false;
    // A log file that another program held at start, still to be loaded before the first write.
    bool heldAtStart_ = false;
};

}  // namespace brisal
