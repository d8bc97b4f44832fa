#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "log/log_entry.h"

namespace brisal {

// The event types of the Windows event log, with their Win32 values.
enum class EventType : std::uint16_t { Error = 0x0001, Warning = 0x0002, Information = 0x0004 };

// The event id of each kind of log entry. Brisal.exe's message table has the message "%1" under
// each of them, and the README lists them: keep the three in step.
inline constexpr std::uint32_t kEventIdStart = 1;
inline constexpr std::uint32_t kEventIdStop = 2;
inline constexpr std::uint32_t kEventIdTermination = 3;
inline constexpr std::uint32_t kEventIdRestartTimer = 4;
inline constexpr std::uint32_t kEventIdRestartOutcome = 5;
inline constexpr std::uint32_t kEventIdFailure = 6;
inline constexpr std::uint32_t kEventIdOther = 7;

// Longest string that one event takes; a longer entry goes in cut to this length.
inline constexpr std::size_t kMaxEventText = 31839;

struct SystemEvent {
    std::uint32_t id = kEventIdOther;
    EventType type = EventType::Information;
};

// The id from the entry's kind, the type from its priority.
SystemEvent SystemEventOf(LogContext context);

// A source handle of the event log; 0 is none.
using EventSourceHandle = std::uintptr_t;

// What Brisal asks of the system's event log: a source (RegisterEventSourceW), events with the entry as
// their one string (ReportEventW), and letting the source go (DeregisterEventSource).
class EventLogSystem {
  public:
    virtual ~EventLogSystem() = default;
    // 0 when the event log cannot be reached.
    virtual EventSourceHandle OpenSource(const std::wstring& sourceName) = 0;
    virtual bool Report(EventSourceHandle source, EventType type, std::uint32_t id, const std::wstring& text) = 0;
    virtual void CloseSource(EventSourceHandle source) = 0;
};

// The Windows event log. Windows only.
EventLogSystem& SystemEventLogs();

// Reports each log entry to the event log under one source name. The event log holds copies: the
// log view and the log file hold the record, so whatever goes wrong here is dropped.
class EventLogObserver final : public LogObserver {
  public:
    EventLogObserver(EventLogSystem& system, std::wstring sourceName);
    ~EventLogObserver() override;
    EventLogObserver(const EventLogObserver&) = delete;
    EventLogObserver& operator=(const EventLogObserver&) = delete;

    void EntryAdded(std::wstring_view message, LogContext context) noexcept override;

  private:
    EventLogSystem& system_;
    std::wstring sourceName_;
    EventSourceHandle source_ = 0;
};

// The event source of an executable: its file name without the extension.
std::wstring EventSourceName(std::wstring_view exePath);

}  // namespace brisal
