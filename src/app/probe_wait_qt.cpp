#include "app/probe_wait_qt.h"

#include <poll.h>

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace brisal {

QtProbeWait::QtProbeWait(const ui::Application& app) : app_(app) {
    SetProbeWait(this);
}

QtProbeWait::~QtProbeWait() {
    SetProbeWait(nullptr);
}

// The loop returns only when control comes back to it: a modal loop opened meanwhile (the question
// before log-off) may run long after the outcome is known. So the notifiers and the timer go quiet
// at once, lest that loop spin on a descriptor that stays ready, and a program that decided to end
// meanwhile gives the probe up even though its answer came.
WaitOutcome QtProbeWait::Wait(int fd, short events, Deadline deadline) {
    if (abandoned_ || app_.Terminated()) {
        abandoned_ = true;
        return WaitOutcome::Abandoned;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        return WaitOutcome::TimedOut;
    }

    QEventLoop loop;
    std::optional<WaitOutcome> outcome;
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
    QTimer limit;
    const auto finish = [&](WaitOutcome reached) {
        if (outcome) {
            return;
        }
        outcome = reached;
        for (const auto& notifier : notifiers) {
            notifier->setEnabled(false);
        }
        limit.stop();
        loop.quit();
    };
    for (const auto& [bits, type] :
         {std::pair{POLLIN, QSocketNotifier::Read}, std::pair{POLLOUT, QSocketNotifier::Write},
          std::pair{POLLPRI, QSocketNotifier::Exception}}) {
        if ((events & bits) != 0) {
            auto notifier = std::make_unique<QSocketNotifier>(fd, type);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, &loop,
                             [&finish] { finish(WaitOutcome::Ready); });
            notifiers.push_back(std::move(notifier));
        }
    }
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&finish] { finish(WaitOutcome::TimedOut); });
    limit.start(std::chrono::milliseconds(left));

    // Returns at once, without an outcome, when the application has been told to exit.
    loop.exec();
    if (!outcome || app_.Terminated()) {
        abandoned_ = true;
        return WaitOutcome::Abandoned;
    }
    return *outcome;
}

}  // namespace brisal
