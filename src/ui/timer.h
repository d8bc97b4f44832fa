#pragma once

#include <functional>

namespace brisal::ui {

class Timer;

// Runs the waits of timers: SetTimer on Windows, a virtual clock in tests. A timer fires once its
// wait has elapsed and the thread is idle; missed firings do not pile up.
class TimerHost {
  public:
    virtual ~TimerHost() = default;
    // Starts a fresh wait of the full interval, dropping any pending one.
    virtual void Start(Timer& timer, unsigned intervalMs) = 0;
    virtual void Stop(Timer& timer) = 0;
};

// A timer with an enabled flag and an interval. Setting either to the value it already has does
// nothing; a real change drops the pending wait and, when the timer is then enabled with a nonzero
// interval and a handler, starts a fresh wait of the full interval.
class Timer {
  public:
    Timer(TimerHost& host, unsigned intervalMs, bool enabled);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    unsigned Interval() const { return interval_; }
    void SetInterval(unsigned intervalMs);
    // The timer starts counting once it has a handler.
    void SetOnTimer(std::function<void()> handler);

    // Called by the host when the wait has elapsed.
    void Fire();

  private:
    void Update();

    TimerHost& host_;
    unsigned interval_;
    bool enabled_;
    std::function<void()> onTimer_;
};

}  // namespace brisal::ui
