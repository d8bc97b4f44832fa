/*
 * Keeps one process-wide pointer to the wait in use, which starts at a built-in poll loop and
 * returns to it when null is installed.
 */
#include "probe/probe_wait_linux.h"

#include <poll.h>

#include <cerrno>

namespace brisal {
namespace {

class PollWait final : public ProbeWait {
  public:
    WaitOutcome Wait(int fd, short events, Deadline deadline) override {
        for (;;) {
            // Worked out again on each pass, so a signal that interrupts poll does not restart the
            // full limit. Rounded up: 0.3 ms left polls for 1 ms instead of counting as expired.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                return WaitOutcome::TimedOut;
            }
            pollfd wanted{fd, events, 0};
            const int ready = poll(&wanted, 1, static_cast<int>(left));
            if (ready > 0) {
                return WaitOutcome::Ready;
            }
            // A descriptor that cannot be polled is reported ready, so the caller meets its error.
            if (ready < 0 && errno != EINTR) {
                return WaitOutcome::Ready;
            }
        }
    }
};

PollWait g_pollWait;
ProbeWait* g_current = &g_pollWait;

}  // namespace

ProbeWait& CurrentProbeWait() {
    return *g_current;
}

void SetProbeWait(ProbeWait* wait) {
    g_current = wait != nullptr ? wait : &g_pollWait;
}

}  // namespace brisal
