#include "app/end_signals_qt.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "util/error.h"

namespace brisal {

namespace {

// The pipe's writing end, for the handler; -1 while no EndSignals lives.
std::atomic<int> signalPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads it");

// Async-signal-safe: one write to a non-blocking pipe. A full pipe already holds a wake-up.
void OnEndSignal(int signal) {
    const int saved = errno;
    const char number = static_cast<char>(signal);
    const int pipe = signalPipe.load();
    if (pipe >= 0) {
        [[maybe_unused]] const ssize_t written = write(pipe, &number, 1);
    }
    errno = saved;
}

[[noreturn]] void ThrowErrno(const char* what) {
    throw Error(FromUtf8(std::string(what) + ": " + std::strerror(errno)));
}

}  // namespace

// The pipe's ends are closed on exec, so that no program Brisal starts holds them.
EndSignals::EndSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        ThrowErrno("Cannot make a pipe for the signals to end");
    }
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
    notifier_ = std::make_unique<QSocketNotifier>(readEnd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { Drain(); });
    signalPipe.store(writeEnd_);

    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        sigaction(kSignals[i], nullptr, &previous_[i]);
        if (previous_[i].sa_handler != SIG_IGN) {
            sigaction(kSignals[i], &action, nullptr);
        }
    }
}

EndSignals::~EndSignals() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        sigaction(kSignals[i], &previous_[i], nullptr);
    }
    signalPipe.store(-1);
    notifier_.reset();
    close(readEnd_);
    close(writeEnd_);
}

void EndSignals::Drain() {
    char numbers[16];
    ssize_t count = 0;
    while ((count = read(readEnd_, numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            onSignal_(numbers[i]);
        }
    }
}

}  // namespace brisal
