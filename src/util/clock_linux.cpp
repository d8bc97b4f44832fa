/*
 * Supplies the system clock by splitting the real-time clock's seconds into UTC calendar fields.
 */
#include "util/datetime.h"

#include <time.h>

namespace brisal {
namespace {

class LinuxClock final : public Clock {
  public:
    SystemTime UtcNow() const override {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        tm fields{};
        gmtime_r(&now.tv_sec, &fields);
        // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1. Nanoseconds
        // are cut to milliseconds, not rounded.
        return {fields.tm_year + 1900,
                fields.tm_mon + 1,
                fields.tm_mday,
                fields.tm_hour,
                fields.tm_min,
                fields.tm_sec,
                static_cast<int>(now.tv_nsec / 1'000'000)};
    }
};

}  // namespace

const Clock& SystemClock() {
    static const LinuxClock clock;
    return clock;
}

}  // namespace brisal
