/*
 * Runs timers on a clock that moves only when told to. Start and Stop keep one wait per timer;
 * Advance and AdvanceUntilFired call FireNextDue repeatedly, which moves now_ to the next due time
 * and runs the handler. Handlers may themselves start or stop timers or call Sleep.
 */
#include "fakes/virtual_time.h"

#include <algorithm>
#include <tuple>

namespace brisal::test {

VirtualTime::VirtualTime(SystemTime start) : start_(start) {}

SystemTime VirtualTime::UtcNow() const {
    return DecodeDateTime(EncodeDateTime(start_) + static_cast<double>(now_) / static_cast<double>(kMsPerDay));
}

void VirtualTime::Start(ui::Timer& timer, unsigned intervalMs) {
    // Starting an armed timer again replaces its wait, so the interval counts anew from now.
    waits_[&timer] = {now_ + intervalMs, intervalMs, nextOrder_++};
}

void VirtualTime::Stop(ui::Timer& timer) {
    waits_.erase(&timer);
}

std::optional<std::int64_t> VirtualTime::DueAt(const ui::Timer& timer) const {
    const auto found = waits_.find(&timer);
    return found == waits_.end() ? std::nullopt : std::optional<std::int64_t>(found->second.due);
}

int VirtualTime::FiredCount(const ui::Timer& timer) const {
    const auto found = fired_.find(&timer);
    return found == fired_.end() ? 0 : found->second;
}

bool VirtualTime::FireNextDue(std::int64_t until) {
    auto next = waits_.end();
    for (auto it = waits_.begin(); it != waits_.end(); ++it) {
        // Timers due at the same moment fire in the order they were armed or last fired.
        if (it->second.due <= until && (next == waits_.end() || std::tie(it->second.due, it->second.order) <
                                                                    std::tie(next->second.due, next->second.order))) {
            next = it;
        }
    }
    if (next == waits_.end()) {
        return false;
    }
    auto* timer = const_cast<ui::Timer*>(next->first);
    // Sleep may have passed the due time. A 100 ms timer due at 100 but reached at 250 fires at
    // 250, then at 350.
    now_ = std::max(now_, next->second.due);
    // The period runs from this firing: firings missed while the thread was busy do not pile up.
    next->second.due = now_ + next->second.interval;
    next->second.order = nextOrder_++;
    ++fired_[timer];
    // The wait is renewed before the handler runs, since the handler may stop the timer and erase
    // the entry.
    if (app_) {
        app_->Dispatch([timer] { timer->Fire(); });
    } else {
        timer->Fire();
    }
    return true;
}

void VirtualTime::Advance(std::int64_t ms) {
    const std::int64_t until = now_ + ms;
    while (FireNextDue(until)) {
    }
    // A handler that slept may have gone beyond until; time must not run back.
    now_ = std::max(now_, until);
}

bool VirtualTime::AdvanceUntilFired(const ui::Timer& timer, std::int64_t limitMs) {
    const std::int64_t until = now_ + limitMs;
    const int before = FiredCount(timer);
    while (FiredCount(timer) == before) {
        if (!FireNextDue(until)) {
            now_ = std::max(now_, until);
            return false;
        }
    }
    return true;
}

}  // namespace brisal::test
