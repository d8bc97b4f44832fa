#include "ui/timer_qt.h"

#include <QTimer>

#include <limits>

namespace brisal::ui {

// Every wait is a QTimer of its own: one that was stopped never fires again, so a restarted timer
// always waits its full interval. Precise, because a coarse QTimer may fire early.
void QtTimerHost::Start(Timer& timer, unsigned intervalMs) {
    Stop(timer);
    auto* wait = new QTimer(&owner_);
    wait->setTimerType(Qt::PreciseTimer);
    wait->setInterval(static_cast<int>(std::min<unsigned>(intervalMs, std::numeric_limits<int>::max())));
    Timer* target = &timer;
    QObject::connect(wait, &QTimer::timeout, wait, [this, target, wait] {
        const auto found = waits_.find(target);
        if (found != waits_.end() && found->second == wait) {
            app_.Dispatch([target] { target->Fire(); });
        }
    });
    waits_[&timer] = wait;
    wait->start();
}

// The QTimer may be the one whose timeout is running now: it goes once that has returned.
void QtTimerHost::Stop(Timer& timer) {
    const auto found = waits_.find(&timer);
    if (found == waits_.end()) {
        return;
    }
    found->second->stop();
    found->second->deleteLater();
    waits_.erase(found);
}

}  // namespace brisal::ui
