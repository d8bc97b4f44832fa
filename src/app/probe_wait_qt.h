#pragma once

#include "probe/probe_wait_linux.h"
#include "ui/application.h"

namespace brisal {

// The probe's wait on Qt's event loop: a nested loop runs while the descriptor is watched, so the
// window paints, answers its window manager and takes input meanwhile; an answer that comes within
// a few milliseconds is taken by a plain poll before that loop starts. Once the program is ending
// (`app` terminated, or the event loops told to exit), that wait and every later one give up at
// once. Installed as the process seam's wait while it lives; one at a time. Needs a
// QCoreApplication.
class QtProbeWait final : public ProbeWait {
  public:
    explicit QtProbeWait(const ui::Application& app);
    QtProbeWait(const QtProbeWait&) = delete;
    QtProbeWait& operator=(const QtProbeWait&) = delete;
    ~QtProbeWait() override;

    WaitOutcome Wait(int fd, short events, Deadline deadline) override;

  private:
    bool QuickAnswer(int fd, short events, Deadline deadline);

    const ui::Application& app_;
    Deadline quickDeadline_{};
    Deadline quickUntil_{};
    bool abandoned_ = false;
};

}  // namespace brisal
