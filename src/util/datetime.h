#pragma once

#include <cstdint>

namespace brisal {

// A point in time as days since 1899-12-30 (day 0) plus the fraction of the day.
using DateTime = double;

inline constexpr std::int64_t kMsPerDay = 86'400'000;

// Calendar fields of a moment, as the system clock reports them (UTC in Brisal).
struct SystemTime {
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int milliseconds = 0;

    friend bool operator==(const SystemTime&, const SystemTime&) = default;
};

DateTime EncodeDateTime(const SystemTime& time);

// Rounds to the nearest millisecond first, so 23:59:59.9999 is already the next day.
SystemTime DecodeDateTime(DateTime value);

// The system clock, read in UTC.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual SystemTime UtcNow() const = 0;
};

// The real clock, in UTC: GetSystemTime on Windows, clock_gettime on Linux.
const Clock& SystemClock();

DateTime NowUTC(const Clock& clock);

}  // namespace brisal
