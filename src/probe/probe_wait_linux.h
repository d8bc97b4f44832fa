#pragma once

// How the Linux process seam waits for a probe's answer on a descriptor. On its own it polls the
// descriptor; the program installs a wait that keeps its event loop running meanwhile, so its own
// window paints, answers its window manager and takes input while a watched program hangs.

#include <chrono>
#include <exception>

namespace brisal {

enum class WaitOutcome {
    Ready,     // the descriptor has one of the events asked for
    TimedOut,  // the deadline passed first
    Abandoned  // the program is ending: this and every later wait give up at once
};

class ProbeWait {
  public:
    using Deadline = std::chrono::steady_clock::time_point;

    virtual ~ProbeWait() = default;
    // Until `fd` has one of `events` (poll's bits), or `deadline` passes, or the program ends.
    virtual WaitOutcome Wait(int fd, short events, Deadline deadline) = 0;
};

// The wait the process seam uses: a plain poll until SetProbeWait installs another.
ProbeWait& CurrentProbeWait();
// Installs `wait`, or the plain poll again for null. It must stay alive while installed.
void SetProbeWait(ProbeWait* wait);

// Thrown by a probe whose wait was abandoned: the program is ending, and the probe counts as neither
// answered nor unanswered, so nothing is counted or terminated for it.
class ProbeAbandoned : public std::exception {
  public:
    const char* what() const noexcept override { return "The probe was abandoned"; }
};

// Thrown by a probe that could not be made because the way to the program failed (its bus broke or
// went away), which is no fault of the program: like a window that went away, it counts as neither
// answered nor unanswered, and the row is skipped for the cycle.
class ProbeSkipped : public std::exception {
  public:
    const char* what() const noexcept override { return "The probe could not be made"; }
};

}  // namespace brisal
