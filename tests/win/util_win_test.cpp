#include <gtest/gtest.h>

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

TEST(ClockWin, NowUtcIsTheSystemTime) {
    const DateTime now = NowUTC(SystemClock());
    EXPECT_GT(now, EncodeDateTime({2024, 1, 1}));
    EXPECT_LT(now, EncodeDateTime({2100, 1, 1}));
}

TEST(LocaleWin, GivesMonthNamesAndATimeSeparator) {
    const FormatSettings settings = FormatSettings::FromLocale(UserLocaleInfo());
    for (const std::wstring& name : settings.shortMonthNames) {
        EXPECT_FALSE(name.empty());
    }
    EXPECT_FALSE(settings.timeSeparator.empty());
}

}  // namespace
}  // namespace brisal
