#pragma once

#include <array>
#include <string>
#include <string_view>

#include "util/datetime_format.h"

namespace brisal::test {

// A locale whose texts the test sets; empty texts mean the locale has none.
class FakeLocale : public LocaleInfo {
  public:
    std::array<std::wstring, 12> months;
    std::wstring timeSeparator;

    std::wstring ShortMonthName(int month) const override {
        return month >= 1 && month <= 12 ? months[static_cast<std::size_t>(month - 1)] : std::wstring();
    }
    std::wstring TimeSeparator() const override { return timeSeparator; }
};

// Lower case as an English locale gives it for ASCII and Latin-1 letters.
inline std::wstring FakeLowerCase(std::wstring_view text) {
    std::wstring lower(text);
    for (wchar_t& c : lower) {
        if ((c >= L'A' && c <= L'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
            c = static_cast<wchar_t>(c + 0x20);
        }
    }
    return lower;
}

}  // namespace brisal::test
