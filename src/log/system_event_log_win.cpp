/*
 * Passes the event log interface straight to Win32 through one shared object without state, so
 * callers keep each source handle and must close it.
 */
#include <windows.h>

#include "log/system_event_log.h"

namespace brisal {
namespace {

class WinEventLogSystem final : public EventLogSystem {
  public:
    EventSourceHandle OpenSource(const std::wstring& sourceName) override {
        // Null means the local computer; a failed registration gives a null handle, which becomes
        // 0.
        return reinterpret_cast<EventSourceHandle>(::RegisterEventSourceW(nullptr, sourceName.c_str()));
    }

    bool Report(EventSourceHandle source, EventType type, std::uint32_t id, const std::wstring& text) override {
        const wchar_t* strings[] = {text.c_str()};
        // Category 0, no user SID, one string and no raw data.
        return ::ReportEventW(reinterpret_cast<HANDLE>(source), static_cast<WORD>(type), 0, id, nullptr, 1, 0, strings,
                              nullptr) != FALSE;
    }

    void CloseSource(EventSourceHandle source) override { ::DeregisterEventSource(reinterpret_cast<HANDLE>(source)); }
};

}  // namespace

EventLogSystem& SystemEventLogs() {
    // Built at the first call, even when threads race for it.
    static WinEventLogSystem system;
    return system;
}

}  // namespace brisal
