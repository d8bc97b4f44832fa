#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "log/system_event_log.h"
#include "util/strings.h"

namespace brisal::test {

// An event log that keeps what it is given. While `reachable` is false no source can be
// registered; `Restart` stands for a restart of the event log service, after which the handles
// given out before it report nothing.
class FakeEventLogSystem : public EventLogSystem {
  public:
    struct Event {
        std::wstring source;
        EventType type;
        std::uint32_t id;
        std::wstring text;
        bool operator==(const Event&) const = default;
        friend void PrintTo(const Event& event, std::ostream* out) {
            *out << "{" << ToUtf8(event.source) << ", type " << static_cast<int>(event.type) << ", id " << event.id
                 << ", \"" << ToUtf8(event.text) << "\"}";
        }
    };

    bool reachable = true;
    std::vector<Event> events;
    int registrations = 0;
    std::vector<EventSourceHandle> open;  // registered and not yet deregistered

    EventSourceHandle OpenSource(const std::wstring& sourceName) override {
        ++registrations;
        if (!reachable) {
            return 0;
        }
        const EventSourceHandle handle = 0x100 * generation_ + static_cast<EventSourceHandle>(registrations);
        sources_.push_back({handle, sourceName});
        open.push_back(handle);
        return handle;
    }

    bool Report(EventSourceHandle source, EventType type, std::uint32_t id, const std::wstring& text) override {
        if (!reachable || source / 0x100 != generation_) {
            return false;
        }
        for (const auto& [handle, name] : sources_) {
            if (handle == source) {
                events.push_back({name, type, id, text});
                return true;
            }
        }
        return false;
    }

    void CloseSource(EventSourceHandle source) override { std::erase(open, source); }

    void Restart() { ++generation_; }

  private:
    EventSourceHandle generation_ = 1;
    std::vector<std::pair<EventSourceHandle, std::wstring>> sources_;
};

}  // namespace brisal::test
