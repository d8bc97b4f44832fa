#pragma once

#include <QObject>

#include <map>

#include "ui/application.h"
#include "ui/timer.h"

class QTimer;

namespace brisal::ui {

// Runs timers on QTimer, firing each through the application's dispatcher. It must outlive its
// timers.
class QtTimerHost final : public TimerHost {
  public:
    explicit QtTimerHost(Application& app) : app_(app) {}
    QtTimerHost(const QtTimerHost&) = delete;
    QtTimerHost& operator=(const QtTimerHost&) = delete;

    void Start(Timer& timer, unsigned intervalMs) override;
    void Stop(Timer& timer) override;

  private:
    Application& app_;
    // Owns the running QTimers.
    QObject owner_;
    std::map<const Timer*, QTimer*> waits_;
};

}  // namespace brisal::ui
