#include "watch/restart_when_gone.h"

#include <algorithm>

namespace brisal {

bool RestartWhenGone::CycleEnded(bool found) {
    if (found) {
        wait_ = 1;
        absent_ = 0;
        checking_ = false;
        return false;
    }
    ++absent_;
    // The cycle right after a restart may come before the program has started; the one after that
    // may not.
    if (checking_ && absent_ == 2) {
        checking_ = false;
        wait_ = std::min(wait_ * 2, kLongestWait);
    }
    return absent_ > wait_;
}

void RestartWhenGone::Restarted() {
    absent_ = 0;
    checking_ = true;
}

}  // namespace brisal
