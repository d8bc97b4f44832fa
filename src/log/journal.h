#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log/log_entry.h"

namespace brisal {

// The fields of the system journal's record of one log entry, each "NAME=value" in UTF-8: MESSAGE
// (the entry without its time stamp: the journal stamps its records itself), PRIORITY (syslog's
// levels: 6 for routine entries, 5 notice for a termination or a restart, 3 error for a failure),
// SYSLOG_IDENTIFIER=brisal and, for an entry about a watched process, WATCHED_PID.
std::vector<std::string> JournalFields(std::wstring_view message, LogContext context);

// Hands each log entry's journal record to `send`. A record that cannot be made is dropped: the
// journal holds copies, the log view and file hold the record.
class JournalObserver final : public LogObserver {
  public:
    using Sender = std::function<void(const std::vector<std::string>& fields)>;
    explicit JournalObserver(Sender send) : send_(std::move(send)) {}

    void EntryAdded(std::wstring_view message, LogContext context) noexcept override;

  private:
    Sender send_;
};

// Sends each log entry to the system journal (sd_journal_sendv); where no journal runs, nothing
// happens. Linux only.
std::unique_ptr<LogObserver> SystemJournal();

}  // namespace brisal
