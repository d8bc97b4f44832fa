/*
 * Keeps the host's wait in step with the timer's flag, interval and handler: a setter stores its
 * value, then Update stops the old wait and starts another if all three allow it.
 */
#include "ui/timer.h"

namespace brisal::ui {

Timer::Timer(TimerHost& host, unsigned intervalMs, bool enabled)
    : host_(host), interval_(intervalMs), enabled_(enabled) {}

Timer::~Timer() {
    // Ends any pending wait, so that the host does not fire a destroyed timer.
    host_.Stop(*this);
}

void Timer::SetEnabled(bool enabled) {
    if (enabled != enabled_) {
        enabled_ = enabled;
        Update();
    }
}

void Timer::SetInterval(unsigned intervalMs) {
    if (intervalMs != interval_) {
        interval_ = intervalMs;
        Update();
    }
}

void Timer::SetOnTimer(std::function<void()> handler) {
    onTimer_ = std::move(handler);
    Update();
}

void Timer::Fire() {
    if (enabled_ && onTimer_) {
        onTimer_();
    }
}

void Timer::Update() {
    host_.Stop(*this);
    if (enabled_ && interval_ != 0 && onTimer_) {
        host_.Start(*this, interval_);
    }
}

}  // namespace brisal::ui
