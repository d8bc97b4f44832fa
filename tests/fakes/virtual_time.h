#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "ui/application.h"
#include "ui/timer.h"
#include "util/datetime.h"

namespace brisal::test {

// One virtual clock for the system time and for the timers. Advance lets the thread idle: due
// timers fire in order, each as soon as the thread is free. Sleep is time spent busy inside a
// handler (a blocking call): nothing fires meanwhile.
class VirtualTime : public Clock, public ui::TimerHost {
  public:
    explicit VirtualTime(SystemTime start = {2024, 7, 5, 14, 3, 9, 0});

    SystemTime UtcNow() const override;
    void Start(ui::Timer& timer, unsigned intervalMs) override;
    void Stop(ui::Timer& timer) override;

    // Timers fire through the application's dispatcher from now on, as a window peer fires them.
    void DispatchThrough(ui::Application& app) { app_ = &app; }

    // Milliseconds since the start.
    std::int64_t Now() const { return now_; }
    void Sleep(std::int64_t ms) { now_ += ms; }
    void Advance(std::int64_t ms);
    // Idles until `timer` has fired once more, at most `limitMs`; whether it fired.
    bool AdvanceUntilFired(const ui::Timer& timer, std::int64_t limitMs = 3'600'000);

    bool IsArmed(const ui::Timer& timer) const { return waits_.contains(&timer); }
    // When the timer fires next, if it is armed.
    std::optional<std::int64_t> DueAt(const ui::Timer& timer) const;
    int FiredCount(const ui::Timer& timer) const;

  private:
    struct Wait {
        std::int64_t due;
        unsigned interval;
        std::uint64_t order;
    };
    bool FireNextDue(std::int64_t until);

    ui::Application* app_ = nullptr;
    SystemTime start_;
    std::int64_t now_ = 0;
    std::uint64_t nextOrder_ = 0;
    std::map<const ui::Timer*, Wait> waits_;
    std::map<const ui::Timer*, int> fired_;
};

}  // namespace brisal::test
