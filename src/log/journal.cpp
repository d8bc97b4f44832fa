/*
 * Turns a log entry into journal fields and passes them to the sender before EntryAdded returns.
 */
#include "log/journal.h"

#include "util/strings.h"

namespace brisal {

namespace {

int SyslogPriority(LogPriority priority) {
    switch (priority) {
        case LogPriority::Notice:
            return 5;  // LOG_NOTICE
        case LogPriority::Error:
            return 3;  // LOG_ERR
        // Leaves the switch for the final return, which also covers a value outside the
        // enumerators.
        case LogPriority::Info:
            break;
    }
    return 6;  // LOG_INFO
}

}  // namespace

std::vector<std::string> JournalFields(std::wstring_view message, LogContext context) {
    std::vector<std::string> fields{"MESSAGE=" + ToUtf8(message),
                                    "PRIORITY=" + std::to_string(SyslogPriority(context.priority)),
                                    "SYSLOG_IDENTIFIER=brisal"};
    if (context.processId != 0) {
        fields.push_back("WATCHED_PID=" + std::to_string(context.processId));
    }
    return fields;
}

void JournalObserver::EntryAdded(std::wstring_view message, LogContext context) noexcept {
    // Building the strings can throw as well as the sender, and an exception leaving a noexcept
    // function would end the program.
    try {
        send_(JournalFields(message, context));
    } catch (...) {
        // Dropped: see the class.
    }
}

}  // namespace brisal
