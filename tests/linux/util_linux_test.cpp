/*
 * Checks the clock, locale, error text and version functions against what the running Linux system
 * itself reports or is made to report. Time zone, locale and language come from environment
 * variables, which each test sets through ScopedEnvironment before it calls the function in
 * question. The locale test first builds its own locales, then points the C library at them. The
 * expected texts are glibc's wording and locale data, so they depend on that library.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support_linux.h"
#include "util/datetime.h"
#include "util/datetime_format.h"
#include "util/error_text.h"
#include "util/filename.h"
#include "util/strings.h"
#include "util/system_errors.h"
#include "util/version.h"

namespace brisal {
namespace {

namespace fs = std::filesystem;

TEST(ClockLinux, ReadsTheSystemClockInUtcWhateverTheTimeZone) {
    // This zone is 14 hours ahead of UTC, so a local time taken by mistake would be about 0.58
    // days off and miss the bounds below.
    test::ScopedEnvironment zone("TZ", "Pacific/Kiritimati");
    const auto before = std::chrono::system_clock::now();
    const DateTime now = NowUTC(SystemClock());
    const auto after = std::chrono::system_clock::now();
    // Day 25569 is 1970-01-01, where the system clock counts from.
    const auto asDateTime = [](std::chrono::system_clock::time_point t) {
        // The fraction is the part of the day gone by: noon on 1970-01-01 gives 25569.5.
        return 25569.0 + static_cast<double>(
                             std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count()) /
                             static_cast<double>(kMsPerDay);
    };
    // A millisecond of slack on either side absorbs the cut to whole milliseconds and the rounding
    // of the day fraction.
    const double ms = 1.0 / static_cast<double>(kMsPerDay);
    EXPECT_GE(now, asDateTime(before) - ms);
    EXPECT_LE(now, asDateTime(after) + ms);
}

// Locales are made for the test in a folder of its own, from the system's locale sources.
TEST(LocaleLinux, MonthNamesAndTimeSeparatorFollowTheLocaleTheEnvironmentNames) {
    test::TempFolder folder;
    struct Source {
        const char* input;
        const char* charmap;
    };
    for (const Source& source : {Source{"de_DE", "UTF-8"}, Source{"de_DE", "ISO-8859-1"}, Source{"fi_FI", "UTF-8"}}) {
        const std::string name = std::string(source.input) + "." + source.charmap;
        // It exits with 1 after mere warnings; what counts is the locale it made.
        const std::string command = std::string("localedef -i ") + source.input + " -f " + source.charmap + " " +
                                    (folder / name).string() + " >/dev/null 2>&1";
        if (std::system(command.c_str()) == -1 || !fs::exists(folder / name / "LC_TIME")) {
            FAIL() << "cannot make the locale " << name << " (localedef and the package locales are needed)";
        }
    }
    // Makes glibc look for locales in this folder. It is set only once they are built, and the
    // folder, declared earlier, outlives it.
    test::ScopedEnvironment path("LOCPATH", folder.Path().string());
    struct Case {
        const char* name;
        std::optional<std::string> lcAll;
        std::optional<std::string> lcTime;
        std::optional<std::string> lang;
        const wchar_t* march;
        const wchar_t* separator;
    };
    // The variables rank LC_ALL, then LC_TIME, then LANG. In the fourth row LC_TIME names Finnish
    // and LANG German, so March is "maalis" and the separator a dot; in the fifth LC_ALL brings
    // German back.
    const Case cases[] = {
        {"nothing named", std::nullopt, std::nullopt, std::nullopt, L"Mar", L":"},
        {"LANG", std::nullopt, std::nullopt, "de_DE.UTF-8", L"M\u00e4r", L":"},
        {"in an 8-bit character set", std::nullopt, std::nullopt, "de_DE.ISO-8859-1", L"M\u00e4r", L":"},
        {"LC_TIME over LANG", std::nullopt, "fi_FI.UTF-8", "de_DE.UTF-8", L"maalis", L"."},
        {"LC_ALL over LC_TIME", "de_DE.UTF-8", "fi_FI.UTF-8", std::nullopt, L"M\u00e4r", L":"},
        // The locale's own texts are empty then, and Brisal's English ones stand in.
        {"not installed", std::nullopt, std::nullopt, "xx_XX.UTF-8", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An absent value removes the variable, so the settings of whoever runs the tests cannot
        // leak into a row. The three are restored at the end of each pass.
        test::ScopedEnvironment all("LC_ALL", c.lcAll);
        test::ScopedEnvironment time("LC_TIME", c.lcTime);
        test::ScopedEnvironment lang("LANG", c.lang);
        EXPECT_EQ(UserLocaleInfo().ShortMonthName(3), c.march);
        EXPECT_EQ(UserLocaleInfo().TimeSeparator(), c.separator);
    }
    test::ScopedEnvironment lang("LANG", "fi_FI.UTF-8");
    const FormatSettings finnish = FormatSettings::FromLocale(UserLocaleInfo());
    EXPECT_EQ(FormatDateTime(kLogEntryPattern, EncodeDateTime({2024, 7, 5, 14, 3, 9, 0}), finnish),
              L"2024-hein\u00e4-05 14.03.09 UTC  ");
}

TEST(MessagesLinux, TheSystemsTextForAnErrnoAndNoneForACodeItDoesNotKnow) {
    // The system's error texts are translated, so the plain C locale is fixed to get the English
    // ones.
    test::ScopedEnvironment all("LC_ALL", "C");
    struct Case {
        std::uint32_t code;
        const wchar_t* text;
    };
    // The last rows must give an empty text, not the C library's "Unknown error" wording.
    // 0x80000005 is also too large for a positive int, the type of an errno.
    const Case cases[] = {
        {kErrorFileNotFound, L"No such file or directory"},
        {kErrorAccessDenied, L"Permission denied"},
        {kErrorPathNotFound, L"Not a directory"},
        {EPERM, L"Operation not permitted"},
        {kErrorNotAllAssigned, L""},
        {kErrorInvalidWindowHandle, L""},
        {4000, L""},
        {0x80000005, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(SystemErrorText(SystemMessages(), c.code), c.text);
    }
}

TEST(ExecutableLinux, PathNameAndVersion) {
    const std::wstring path = ExecutablePath();
    // /proc/self/exe is a link to the running program, so resolving it gives the expected path
    // independently.
    EXPECT_EQ(path, FromUtf8(fs::canonical("/proc/self/exe").string()));
    EXPECT_EQ(ExtractFileName(path), L"brisal_linux_tests");
    EXPECT_EQ(ReadVersionInfo()->FileVersionText(), FromUtf8(BRISAL_VERSION_TEXT));
    // The literal pins the number itself, where the line above only compares with the build's
    // definition. A new version number has to be entered here and below too.
    EXPECT_EQ(ReadVersionInfo()->FileVersionText(), L"1.0.0.0");
    EXPECT_EQ(ReadVersionInfo(path)->FileVersionText(), L"1.0.0.0");
    // A program that carries no such version still yields a result that can be dereferenced, with
    // an empty text.
    EXPECT_EQ(ReadVersionInfo(L"/bin/sh")->FileVersionText(), L"");
}

}  // namespace
}  // namespace brisal
