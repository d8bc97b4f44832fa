#pragma once

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <thread>

// Waits that end at a deadline, for the test helpers that start and watch real programs.
namespace brisal::test::waits {

using Clock = std::chrono::steady_clock;

// The whole milliseconds left until `deadline`, never negative.
inline int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until the descriptor is readable or the deadline passes; whether it is readable.
inline bool WaitReadable(int fd, Clock::time_point deadline) {
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int result = poll(&ready, 1, MillisecondsLeft(deadline));
        if (result >= 0 || errno != EINTR) {
            return result > 0;
        }
    }
}

// Checks the condition every 5 ms until it holds or the limit has passed.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace brisal::test::waits
