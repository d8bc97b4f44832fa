/*
 * Converts between calendar fields and a day number with a fraction, going through whole days
 * counted from 1970-01-01 and shifted by kEpochOffset. The time of day is handled as integer
 * milliseconds and is a fraction only in the DateTime itself. NowUTC encodes a reading of the
 * given clock.
 */
#include "util/datetime.h"

#include <cmath>

namespace brisal {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years run from March here, so a leap day comes last and shifts no later month: January 1
    // gets doy 306.
    y -= m <= 2 ? 1 : 0;
    // Rounds down for negative years too, which keeps yoe within 0 to 399: year -1 gives era -1
    // and yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365: the era's last day, 146096, gives 145999 /
    // 365 = 399, where a plain division would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0));
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

// This is -25569, as day 0 lies before 1970.
const std::int64_t kEpochOffset = DaysFromCivil(1899, 12, 30);

}  // namespace

DateTime EncodeDateTime(const SystemTime& t) {
    const std::int64_t days =
        DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) - kEpochOffset;
    const std::int64_t ms = ((std::int64_t{t.hour} * 60 + t.minute) * 60 + t.second) * 1000 + t.milliseconds;
    const double fraction = static_cast<double>(ms) / static_cast<double>(kMsPerDay);
    // Before day 0 the fraction still counts forward from midnight: -1.25 is 1899-12-29 06:00.
    return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

SystemTime DecodeDateTime(DateTime value) {
    std::int64_t days = 0;
    std::int64_t ms = 0;
    if (value >= 0) {
        // 1.5 becomes 129,600,000 ms, hence day 1 and 43,200,000 ms: 1899-12-31 12:00.
        const auto total = std::llround(value * static_cast<double>(kMsPerDay));
        days = total / kMsPerDay;
        ms = total % kMsPerDay;
    } else {
        const double whole = std::trunc(value);
        days = static_cast<std::int64_t>(whole);
        ms = std::llround((whole - value) * static_cast<double>(kMsPerDay));
        if (ms == kMsPerDay) {
            --days;
            ms = 0;
        }
    }
    SystemTime t;
    CivilFromDays(days + kEpochOffset, t.year, t.month, t.day);
    t.milliseconds = static_cast<int>(ms % 1000);
    ms /= 1000;
    t.second = static_cast<int>(ms % 60);
    ms /= 60;
    t.minute = static_cast<int>(ms % 60);
    t.hour = static_cast<int>(ms / 60);
    return t;
}

DateTime NowUTC(const Clock& clock) {
    return EncodeDateTime(clock.UtcNow());
}

}  // namespace brisal
