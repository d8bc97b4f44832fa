#include "util/datetime_format.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <string_view>

#include "util/strings.h"

namespace brisal {
namespace {

// The locale that the environment names for times, with its own character set: LC_TIME's texts
// are in the character set of the locale they come from, which need not be LC_CTYPE's.
class TimeLocale {
  public:
    TimeLocale() {
        std::string name = "C";
        for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
            if (const char* value = std::getenv(variable); value && *value) {
                name = value;
                break;
            }
        }
        locale_ = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    }
    TimeLocale(const TimeLocale&) = delete;
    TimeLocale& operator=(const TimeLocale&) = delete;
    ~TimeLocale() {
        if (locale_) {
            freelocale(locale_);
        }
    }

    // The item's text; empty when the locale is not installed or the text cannot be decoded.
    std::wstring Text(nl_item item) const {
        if (!locale_) {
            return {};
        }
        return Decode(nl_langinfo_l(item, locale_));
    }
    std::string Bytes(nl_item item) const { return locale_ ? nl_langinfo_l(item, locale_) : ""; }

    std::wstring Decode(std::string_view bytes) const {
        if (!locale_) {
            return {};
        }
        const locale_t previous = uselocale(locale_);
        std::wstring wide;
        std::mbstate_t state{};
        std::size_t i = 0;
        while (i < bytes.size()) {
            wchar_t c = 0;
            const std::size_t used = std::mbrtowc(&c, bytes.data() + i, bytes.size() - i, &state);
            if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
                wide.clear();
                break;
            }
            wide += c;
            i += used == 0 ? 1 : used;
        }
        uselocale(previous);
        // Whole code points where wchar_t has 32 bits; Brisal's texts hold UTF-16 code units.
        return FromUtf8(ToUtf8(wide));
    }

  private:
    locale_t locale_ = nullptr;
};

// The text between the hour and the next conversion of a strftime format: "%H:%M:%S" gives ":",
// "%H.%M.%S" gives ".". %T and %R stand for "%H:%M:%S" and "%H:%M".
std::string TimeSeparatorOf(std::string_view format) {
    std::size_t i = 0;
    while ((i = format.find('%', i)) != std::string_view::npos) {
        std::size_t j = i + 1;
        while (j < format.size() && std::string_view("_-0^#").find(format[j]) != std::string_view::npos) {
            ++j;
        }
        while (j < format.size() && format[j] >= '0' && format[j] <= '9') {
            ++j;
        }
        if (j < format.size() && (format[j] == 'E' || format[j] == 'O')) {
            ++j;
        }
        if (j >= format.size()) {
            break;
        }
        const char conversion = format[j];
        if (conversion == 'T' || conversion == 'R' || conversion == 'r') {
            return ":";
        }
        if (conversion == 'H' || conversion == 'I' || conversion == 'k' || conversion == 'l') {
            const std::size_t start = j + 1;
            const std::size_t end = format.find('%', start);
            return std::string(
                format.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        }
        i = j + 1;
    }
    return {};
}

class LinuxLocaleInfo final : public LocaleInfo {
  public:
    std::wstring ShortMonthName(int month) const override {
        if (month < 1 || month > 12) {
            return {};
        }
        return TimeLocale().Text(static_cast<nl_item>(ABMON_1 + (month - 1)));
    }
    std::wstring TimeSeparator() const override {
        const TimeLocale locale;
        return locale.Decode(TimeSeparatorOf(locale.Bytes(T_FMT)));
    }
};

}  // namespace

const LocaleInfo& UserLocaleInfo() {
    static const LinuxLocaleInfo locale;
    return locale;
}

}  // namespace brisal
