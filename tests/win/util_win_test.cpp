#include <gtest/gtest.h>

#include <windows.h>

#include <iterator>
#include <string>

#include "support/test_support_win.h"
#include "util/datetime.h"
#include "util/datetime_format.h"
#include "util/error_text.h"
#include "util/version.h"

namespace brisal {
namespace {

TEST(SystemErrorTextWin, AccessDeniedHasTextWithoutFullStopOrLineBreak) {
    const std::wstring text = SystemErrorText(SystemMessages(), 5);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), L'.');
    EXPECT_GT(text.back(), L' ');
    // The raw text does carry what was trimmed.
    EXPECT_GT(SystemMessages().SystemMessage(5).size(), text.size());
}

TEST(SystemErrorTextWin, CodeWithoutMessageGivesEmptyText) {
    EXPECT_EQ(SystemErrorText(SystemMessages(), 0x2000FFFF), L"");
}

TEST(FileVersionTextWin, BrisalExeCarriesTheProjectVersion) {
    const auto info = ReadVersionInfo(test::ExeFolder() + L"Brisal.exe");
    const std::string expected = BRISAL_VERSION_TEXT;
    EXPECT_EQ(info->FileVersionText(), std::wstring(expected.begin(), expected.end()));
}

TEST(FileVersionTextWin, FileWithoutVersionResourceGivesEmptyText) {
    // The test program itself has no version resource.
    EXPECT_EQ(ReadVersionInfo()->FileVersionText(), L"");
    EXPECT_EQ(ReadVersionInfo(L"C:\\no\\such\\file.exe")->FileVersionText(), L"");
}

// GetSystemTimeAsFileTime counts 100-ns steps from 1601-01-01, which lies this many days before day 0.
constexpr double kFileTimeDaysBeforeDay0 = 109'205.0;
constexpr double kFileTimeStepsPerDay = 864'000'000'000.0;

DateTime SystemUtcNow() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG steps = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<double>(steps) / kFileTimeStepsPerDay - kFileTimeDaysBeforeDay0;
}

// These tests run with local time hours away from UTC (TZ in CMakeLists.txt), so a clock that
// gave local time would miss by hours.
TEST(ClockWin, NowUtcIsTheSystemsUtc) {
    constexpr double kToleranceDays = 2.0 / 86'400;
    const DateTime before = SystemUtcNow();
    const DateTime now = NowUTC(SystemClock());
    const DateTime after = SystemUtcNow();
    EXPECT_GE(now, before - kToleranceDays);
    EXPECT_LE(now, after + kToleranceDays);

    TIME_ZONE_INFORMATION zone{};
    GetTimeZoneInformation(&zone);
    EXPECT_NE(zone.Bias, 0) << "local time is UTC here, so a clock giving local time would pass: set TZ";
}

std::wstring SystemLocaleText(LCTYPE item) {
    wchar_t text[80] = {};
    const int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, item, text, static_cast<int>(std::size(text)));
    return length > 1 ? std::wstring(text, static_cast<std::size_t>(length - 1)) : std::wstring();
}

// The system's own names and separator, each asked for on its own: none may be left empty or
// stood in for.
TEST(LocaleWin, GivesTheUsersMonthNamesAndTimeSeparator) {
    const LocaleInfo& locale = UserLocaleInfo();
    for (int month = 1; month <= 12; ++month) {
        SCOPED_TRACE(month);
        const std::wstring expected = SystemLocaleText(static_cast<LCTYPE>(LOCALE_SABBREVMONTHNAME1 + (month - 1)));
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(locale.ShortMonthName(month), expected);
    }
    EXPECT_EQ(locale.ShortMonthName(0), L"");
    EXPECT_EQ(locale.ShortMonthName(13), L"");
    const std::wstring separator = SystemLocaleText(LOCALE_STIME);
    ASSERT_FALSE(separator.empty());
    EXPECT_EQ(locale.TimeSeparator(), separator);

    const FormatSettings settings = FormatSettings::FromLocale(locale);
    EXPECT_EQ(FormatDateTime(kLogEntryPattern, EncodeDateTime({2024, 7, 5, 14, 3, 9}), settings),
              L"2024-" + SystemLocaleText(LOCALE_SABBREVMONTHNAME7) + L"-05 14" + separator + L"03" + separator +
                  L"09 UTC  ");
}

}  // namespace
}  // namespace brisal
