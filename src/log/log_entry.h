#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string_view>

namespace brisal {

// How much an entry matters to a collector of the log beyond the view and the file, such as the
// system journal: routine, a step the watchdog takes on its own (a termination, a restart), or a
// failure.
enum class LogPriority { Info, Notice, Error };

// What an entry reports, for a collector that files entries by kind, such as the Windows event log:
// Brisal starting or stopping, a termination, the restart timer, the restart's launch and outcome, a
// failure, or anything else.
enum class LogKind { Other, Start, Stop, Termination, RestartTimer, RestartOutcome, Failure };

// What an entry is about besides its text.
struct LogContext {
    LogPriority priority = LogPriority::Info;
    std::uint32_t processId = 0;  // the watched process it concerns; 0 for none
    LogKind kind = LogKind::Other;
};

// Appends one entry to the event log. Throws brisal::Error, after the entry is in the view, when
// the log file cannot be written.
using AddToLogFunction = std::function<void(std::wstring_view message, LogContext context)>;

// Sees every entry as it reaches the view, whether or not the file can be written.
class LogObserver {
  public:
    virtual ~LogObserver() = default;
    virtual void EntryAdded(std::wstring_view message, LogContext context) noexcept = 0;
};

// The entries of one action. An entry that cannot be written to the file never stops the action
// around it: it is in the view already, and the file gets it with the next entry that can be
// written. The first failure is kept for the action to raise once its work is done.
class ActionLog {
  public:
    explicit ActionLog(const AddToLogFunction& add) : add_(add) {}

    void Add(std::wstring_view message, LogContext context = {}) noexcept;

    bool Failed() const { return failure_ != nullptr; }
    // Raises the first failure again, if there was one.
    void RaiseFailure() const;

  private:
    const AddToLogFunction& add_;
    std::exception_ptr failure_;
};

}  // namespace brisal
