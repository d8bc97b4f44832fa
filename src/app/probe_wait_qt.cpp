#include "app/probe_wait_qt.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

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

// A program that answers does so within a millisecond or two, and a nested loop costs notifiers, a
// timer and several wake-ups of its own; so the descriptor is first polled alone, for no longer than
// the window can go unserved unnoticed. The calls for one probe share its deadline, and share that
// allowance too, so a probe that keeps waking for other traffic still hands the window back in time.
bool QtProbeWait::QuickAnswer(int fd, short events, Deadline deadline) {
    constexpr auto kAllowance = std::chrono::milliseconds(15);
    const auto now = std::chrono::steady_clock::now();
    if (deadline != quickDeadline_) {
        quickDeadline_ = deadline;
        quickUntil_ = now + kAllowance;
    }
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::min(quickUntil_, deadline) -
                                                                       std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd wanted{fd, events, 0};
        const int ready = poll(&wanted, 1, static_cast<int>(left.count()));
        if (ready > 0) {
            return true;
        }
        // A descriptor that cannot be polled is reported ready, so the caller meets its error.
        if (ready < 0 && errno != EINTR) {
            return true;
        }
        if (ready == 0) {
            return false;
        }
    }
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
    if (deadline <= std::chrono::steady_clock::now()) {
        return WaitOutcome::TimedOut;
    }
    if (QuickAnswer(fd, events, deadline)) {
        return WaitOutcome::Ready;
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
