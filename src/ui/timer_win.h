#pragma once

#include <windows.h>

#include <map>

#include "ui/application.h"
#include "ui/timer.h"
#include "ui/window_win.h"

namespace brisal::ui {

// Runs timers on SetTimer with a message-only window of its own, whose window procedure shows a
// failure of a timer's handler. It must outlive its timers.
class WindowTimerHost final : public TimerHost, private BaseWindow<WindowTimerHost> {
  public:
    explicit WindowTimerHost(Application& app);
    ~WindowTimerHost() override;

    void Start(Timer& timer, unsigned intervalMs) override;
    void Stop(Timer& timer) override;

    using BaseWindow::Handle;

  private:
    friend class BaseWindow<WindowTimerHost>;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    std::map<UINT_PTR, Timer*> timers_;
    std::map<const Timer*, UINT_PTR> ids_;
    UINT_PTR nextId_ = 1;
};

}  // namespace brisal::ui
