#pragma once

namespace brisal {

// Every interval and time limit of the program, in milliseconds. Test builds divide them all by
// one whole number to run the same program faster.
struct Timing {
    unsigned firstTickMs = 100;
    unsigned watchIntervalMs = 15000;
    unsigned probeLimitMs = 15000;
    unsigned restartDelayMs = 20000;
    // How long a launch may take to be accepted or refused where the system lets that be bounded
    // (the desktop's opener on Linux); one still under way then counts as accepted.
    unsigned launchLimitMs = 5000;

    static constexpr Timing DividedBy(unsigned divisor) {
        const Timing normal;
        const unsigned d = divisor == 0 ? 1 : divisor;
        return {Scaled(normal.firstTickMs, d), Scaled(normal.watchIntervalMs, d), Scaled(normal.probeLimitMs, d),
                Scaled(normal.restartDelayMs, d), Scaled(normal.launchLimitMs, d)};
    }

  private:
    // Never zero: a timer with interval 0 would not run at all.
    static constexpr unsigned Scaled(unsigned ms, unsigned divisor) { return ms / divisor > 0 ? ms / divisor : 1; }
};

}  // namespace brisal
