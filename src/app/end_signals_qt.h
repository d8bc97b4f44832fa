#pragma once

#include <signal.h>

#include <array>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace brisal {

// SIGTERM, SIGHUP and SIGINT (the session stopped by systemd, a closed terminal, Ctrl+C) delivered
// on Qt's event loop: the signal handler only writes the signal's number to a pipe, whose reading
// end wakes the loop, and `onSignal` runs there, once for each signal. A signal that the program
// was started with ignored stays ignored, as nohup and a shell's background jobs ask. One at a time
// in a process; the signals are handled as before once it goes. Needs a QCoreApplication.
class EndSignals {
  public:
    static constexpr std::array<int, 3> kSignals = {SIGTERM, SIGHUP, SIGINT};

    explicit EndSignals(std::function<void(int signal)> onSignal);
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;
    ~EndSignals();

  private:
    void Drain();

    std::function<void(int)> onSignal_;
    int readEnd_ = -1;
    int writeEnd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::array<struct sigaction, kSignals.size()> previous_{};
};

}  // namespace brisal
