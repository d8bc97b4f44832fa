/*
 * Checks the conversion between calendar time and a date held as a floating-point number of days,
 * and the formatting of such dates by a pattern. Encoding and decoding must be exact opposites
 * down to the millisecond. Formatting takes month names and the time separator from settings that
 * are either English or read from a locale.
 */
#include <gtest/gtest.h>

#include "fakes/fake_locale.h"
#include "util/datetime.h"
#include "util/datetime_format.h"

namespace brisal {
namespace {

TEST(DateTime, EncodesKnownInstants) {
    struct Case {
        SystemTime time;
        double expected;
    };
    // Day 0 is 30 December 1899 and the fraction is the time of day. Before that day the fraction
    // still counts forward: -1.25 is day -1 plus a quarter of a day, 6:00 on 29 December, not
    // 18:00 on the 28th.
    const Case cases[] = {
        {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
        {{1899, 12, 31, 12, 0, 0, 0}, 1.5},
        {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
        {{1899, 12, 29, 6, 0, 0, 0}, -1.25},
        {{2000, 1, 1, 0, 0, 0, 0}, 36526.0},
        {{2024, 2, 29, 0, 0, 0, 0}, 45351.0},
        {{2024, 7, 5, 14, 3, 9, 0}, 45478.0 + (14 * 3600 + 3 * 60 + 9) / 86400.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.time.year << "-" << c.time.month << "-" << c.time.day);
        // Most times of day have no exact binary fraction, so the number is compared with a small
        // tolerance, while decoding has to return the exact fields.
        EXPECT_DOUBLE_EQ(EncodeDateTime(c.time), c.expected);
        EXPECT_EQ(DecodeDateTime(c.expected), c.time);
    }
}

TEST(DateTime, DecodingRoundsToTheNearestMillisecond) {
    const double lastMillisecond = EncodeDateTime({2023, 12, 31, 23, 59, 59, 999});
    EXPECT_EQ(DecodeDateTime(lastMillisecond), (SystemTime{2023, 12, 31, 23, 59, 59, 999}));
    // Less than half a millisecond before midnight is already midnight of the next day.
    const double almostMidnight = 45292.0 - 0.4 / kMsPerDay;
    // Day 45292 is 1 January 2024. Rounding up 0.4 ms before it has to carry through time, day,
    // month and year; rounding the milliseconds alone would give 1000.
    EXPECT_EQ(DecodeDateTime(almostMidnight), (SystemTime{2024, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(DecodeDateTime(45292.0 + 0.6 / kMsPerDay), (SystemTime{2024, 1, 1, 0, 0, 0, 1}));
}

TEST(DateTime, NowUtcReadsTheClock) {
    struct FixedClock : Clock {
        SystemTime UtcNow() const override { return {2024, 7, 5, 14, 3, 9, 500}; }
    } clock;
    EXPECT_EQ(DecodeDateTime(NowUTC(clock)), (SystemTime{2024, 7, 5, 14, 3, 9, 500}));
}

TEST(DateTimeFormat, TheThreePatternsUnderAnEnglishLocale) {
    // The 999 ms show that formatting cuts off the part below a second: the result has 09, not 10.
    const DateTime when = EncodeDateTime({2024, 7, 5, 14, 3, 9, 999});
    const FormatSettings english = FormatSettings::English();
    EXPECT_EQ(FormatDateTime(kLogEntryPattern, when, english), L"2024-Jul-05 14:03:09 UTC  ");
    EXPECT_EQ(FormatDateTime(kLastCheckPattern, when, english), L"Last check at 14:03:09 UTC");
    EXPECT_EQ(FormatDateTime(kCaptionTimePattern, when, english), L"14:03 UTC");
}

TEST(DateTimeFormat, ReadsLettersWithoutCaseAndCopiesTheRest) {
    const DateTime when = EncodeDateTime({2017, 3, 3, 4, 7, 9, 0});
    const FormatSettings english = FormatSettings::English();
    struct Case {
        const wchar_t* pattern;
        const wchar_t* expected;
    };
    // Minutes are n, because m always means the month. A doubled letter pads with a zero and a
    // single one does not, so d gives 3 and dd gives 03. Quoted text is copied without its quotes,
    // an empty pair of quotes vanishes, and a quote that is never closed runs to the end of the
    // pattern.
    const Case cases[] = {
        {L"YYYY-MMM-DD HH:NN:SS", L"2017-Mar-03 04:07:09"},
        {L"yYyY/mm/d h.n.s", L"2017/03/3 4.7.9"},
        {L"\"yyyy is \"yyyy", L"yyyy is 2017"},
        {L"\"\"dd\"\"", L"03"},
        {L"hh\"unterminated", L"04unterminated"},
        {L"yy", L"17"},
        {L"", L""},
        {L"UTC - x", L"UTC - x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pattern " << testing::PrintToString(std::wstring(c.pattern)));
        EXPECT_EQ(FormatDateTime(c.pattern, when, english), c.expected);
    }
}

TEST(DateTimeFormat, TakesMonthNamesAndSeparatorFromTheLocale) {
    test::FakeLocale locale;
    // The list starts at index 0, so July is entry 6. Its own full stop is kept, which gives
    // juil.- in the log entry.
    locale.months = {L"janv.", L"févr.", L"mars",  L"avr.", L"mai",  L"juin",
                     L"juil.", L"août",  L"sept.", L"oct.", L"nov.", L"déc."};
    // A colon in a pattern stands for the locale's separator, which is why the times below come
    // out as 14.03.
    locale.timeSeparator = L".";
    const FormatSettings settings = FormatSettings::FromLocale(locale);
    const DateTime when = EncodeDateTime({2024, 7, 5, 14, 3, 9, 0});
    EXPECT_EQ(FormatDateTime(kLogEntryPattern, when, settings), L"2024-juil.-05 14.03.09 UTC  ");
    EXPECT_EQ(FormatDateTime(kCaptionTimePattern, when, settings), L"14.03 UTC");
}

TEST(DateTimeFormat, FallsBackWhereTheLocaleHasNothing) {
    test::FakeLocale locale;
    // Only February is filled in. The fallback works entry by entry, so the given name is kept
    // while its neighbours come from the English list.
    locale.months[1] = L"Fév";
    const FormatSettings settings = FormatSettings::FromLocale(locale);
    EXPECT_EQ(settings.timeSeparator, L":");
    EXPECT_EQ(settings.shortMonthNames[0], L"Jan");
    EXPECT_EQ(settings.shortMonthNames[1], L"Fév");
    EXPECT_EQ(settings.shortMonthNames[11], L"Dec");
}

}  // namespace
}  // namespace brisal
