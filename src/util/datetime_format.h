#pragma once

#include <array>
#include <string>
#include <string_view>

#include "util/datetime.h"

namespace brisal {

// What the user's locale says about dates and times; an empty text where it says nothing.
class LocaleInfo {
  public:
    virtual ~LocaleInfo() = default;
    virtual std::wstring ShortMonthName(int month) const = 0;  // month 1..12
    virtual std::wstring TimeSeparator() const = 0;
};

// The user's locale: GetLocaleInfoW on Windows; on Linux the locale that the environment names for
// times (LC_ALL, LC_TIME, LANG), through nl_langinfo.
const LocaleInfo& UserLocaleInfo();

struct FormatSettings {
    std::array<std::wstring, 12> shortMonthNames;
    std::wstring timeSeparator;

    // "Jan".."Dec" and ":" stand in for whatever the locale leaves empty.
    static FormatSettings FromLocale(const LocaleInfo& locale);
    static FormatSettings English();
};

// Letters are read without regard to case and a run of one letter is one specifier: yyyy (or yy),
// m, mm, mmm (short month name), d, dd, h, hh, n, nn, s, ss. ":" is the time separator, text in
// double quotes is copied without the quotes, anything else is copied as it stands.
std::wstring FormatDateTime(std::wstring_view pattern, DateTime value, const FormatSettings& settings);

inline constexpr std::wstring_view kLogEntryPattern = L"yyyy-mmm-dd hh:nn:ss\" UTC  \"";
inline constexpr std::wstring_view kLastCheckPattern = L"\"Last check at \"hh:nn:ss \"UTC\"";
inline constexpr std::wstring_view kCaptionTimePattern = L"hh:nn \"UTC\"";

}  // namespace brisal
