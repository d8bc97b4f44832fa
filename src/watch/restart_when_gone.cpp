#include "watch/restart_when_gone.h"

#include <algorithm>

namespace brisal {

bool RestartWhenGone::CycleEnded(bool found) {
    if (found) {
        absent_ = 0;
        grace_ = 0;
        if (++seen_ >= kSeenToReset) {
            wait_ = 1;
        }
        return false;
    }
    seen_ = 0;
    if (grace_ > 0) {
        --grace_;
        return false;
    }
    ++absent_;
    return absent_ > wait_;
}

// The wait doubles whether or not the restart brings the program back: one that shows and dies
// soon after is a crash loop, and is backed off like one that never shows.
void RestartWhenGone::Restarted() {
    absent_ = 0;
    grace_ = kGrace;
    seen_ = 0;
    wait_ = std::min(wait_ * 2, kLongestWait);
}

}  // namespace brisal
