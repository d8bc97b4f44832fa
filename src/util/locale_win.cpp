/*
 * Asks Windows for the user's month names and time separator at each call, keeping no copy.
 */
#include "util/datetime_format.h"

#include <windows.h>

namespace brisal {
namespace {

std::wstring LocaleText(LCTYPE item) {
    wchar_t buffer[80] = {};
    const int length = GetLocaleInfoW(LOCALE_USER_DEFAULT, item, buffer, static_cast<int>(std::size(buffer)));
    // The count includes the terminating null: "Jan" returns 4 and keeps 3 characters; 0 is
    // failure, 1 an empty text.
    return length > 1 ? std::wstring(buffer, static_cast<std::size_t>(length - 1)) : std::wstring();
}

class WinLocaleInfo final : public LocaleInfo {
  public:
    std::wstring ShortMonthName(int month) const override {
        if (month < 1 || month > 12) {
            return {};
        }
        // The month constants are consecutive, so month 3 is LOCALE_SABBREVMONTHNAME1 + 2.
        return LocaleText(static_cast<LCTYPE>(LOCALE_SABBREVMONTHNAME1 + (month - 1)));
    }
    std::wstring TimeSeparator() const override { return LocaleText(LOCALE_STIME); }
};

}  // namespace

const LocaleInfo& UserLocaleInfo() {
    static const WinLocaleInfo locale;
    return locale;
}

}  // namespace brisal
