#include "log/system_event_log.h"

#include "util/filename.h"

namespace brisal {

SystemEvent SystemEventOf(LogContext context) {
    SystemEvent event;
    switch (context.kind) {
        case LogKind::Start:
            event.id = kEventIdStart;
            break;
        case LogKind::Stop:
            event.id = kEventIdStop;
            break;
        case LogKind::Termination:
            event.id = kEventIdTermination;
            break;
        case LogKind::RestartTimer:
            event.id = kEventIdRestartTimer;
            break;
        case LogKind::RestartOutcome:
            event.id = kEventIdRestartOutcome;
            break;
        case LogKind::Failure:
            event.id = kEventIdFailure;
            break;
        case LogKind::Other:
            event.id = kEventIdOther;
            break;
    }
    switch (context.priority) {
        case LogPriority::Notice:
            event.type = EventType::Warning;
            break;
        case LogPriority::Error:
            event.type = EventType::Error;
            break;
        case LogPriority::Info:
            event.type = EventType::Information;
            break;
    }
    return event;
}

EventLogObserver::EventLogObserver(EventLogSystem& system, std::wstring sourceName)
    : system_(system), sourceName_(std::move(sourceName)) {}

EventLogObserver::~EventLogObserver() {
    if (source_ != 0) {
        system_.CloseSource(source_);
    }
}

// The source is registered at the first entry and kept. An event log that cannot be reached is
// tried again at the next entry; a report that fails is tried once more with a fresh source, since
// a handle from before a restart of the event log service reports nothing any more.
void EventLogObserver::EntryAdded(std::wstring_view message, LogContext context) noexcept {
    try {
        std::wstring text(message.substr(0, kMaxEventText));
        // Not half a character: a high surrogate cut from its partner goes too.
        if (text.size() < message.size() && !text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) {
            text.pop_back();
        }
        const SystemEvent event = SystemEventOf(context);
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (source_ == 0) {
                source_ = system_.OpenSource(sourceName_);
            }
            if (source_ == 0 || system_.Report(source_, event.type, event.id, text)) {
                return;
            }
            system_.CloseSource(source_);
            source_ = 0;
        }
    } catch (...) {
        // Dropped: see the class.
    }
}

std::wstring EventSourceName(std::wstring_view exePath) {
    return RemoveFileExt(ExtractFileName(exePath));
}

}  // namespace brisal
