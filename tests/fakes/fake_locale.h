#pragma once

#include <array>
#include <string>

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

}  // namespace brisal::test
