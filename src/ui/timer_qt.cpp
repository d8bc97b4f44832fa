#include "ui/timer_qt.h"

#include <QTimer>

#include <limits>

namespace brisal::ui {

// Each timer keeps one QTimer: re-creating it at every restart cost an allocation, a connection
// and a deferred delete (a wake-up of the event loop) per watch cycle. A restart of a running
// QTimer waits its full interval again, and a stopped one never fires. Precise, because a coarse
// QTimer may fire early.
void QtTimerHost::Start(Timer& timer, unsigned intervalMs) {
    QTimer*& wait = waits_[&timer];
    if (!wait) {
        wait = new QTimer(&owner_);
        wait->setTimerType(Qt::PreciseTimer);
        Timer* target = &timer;
        QObject::connect(wait, &QTimer::timeout, wait, [this, target] { app_.Dispatch([target] { target->Fire(); }); });
    }
    wait->start(static_cast<int>(std::min<unsigned>(intervalMs, std::numeric_limits<int>::max())));
}

// The QTimer stays for the next start; one whose Timer has gone is stopped and never fires again.
void QtTimerHost::Stop(Timer& timer) {
    const auto found = waits_.find(&timer);
    if (found != waits_.end()) {
        found->second->stop();
    }
}

}  // namespace brisal::ui
