#include "ui/timer_win.h"

namespace brisal::ui {

WindowTimerHost::WindowTimerHost(Application& app) : BaseWindow(app) {
    CreateHandle(L"BrisalTimers", nullptr, nullptr, 0, L"", 0, {}, HWND_MESSAGE, nullptr);
}

WindowTimerHost::~WindowTimerHost() {
    for (const auto& [id, timer] : timers_) {
        KillTimer(Handle(), id);
    }
    DestroyHandle();
}

// Every wait gets a new id: a WM_TIMER of an earlier wait that is still queued then finds no
// timer and is dropped, so a restarted timer always waits its full interval.
void WindowTimerHost::Start(Timer& timer, unsigned intervalMs) {
    Stop(timer);
    const UINT_PTR id = nextId_++;
    if (!SetTimer(Handle(), id, intervalMs, nullptr)) {
        ThrowSystemError(L"Cannot start a timer", GetLastError());
    }
    timers_[id] = &timer;
    ids_[&timer] = id;
}

void WindowTimerHost::Stop(Timer& timer) {
    const auto found = ids_.find(&timer);
    if (found == ids_.end()) {
        return;
    }
    KillTimer(Handle(), found->second);
    timers_.erase(found->second);
    ids_.erase(found);
}

LRESULT WindowTimerHost::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER) {
        const auto found = timers_.find(static_cast<UINT_PTR>(wParam));
        if (found != timers_.end()) {
            found->second->Fire();
        }
        return 0;
    }
    return DefaultHandling(message, wParam, lParam);
}

}  // namespace brisal::ui
