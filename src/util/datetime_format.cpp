/*
 * Turns a DateTime into text by walking a pattern once from left to right. Each step takes a
 * quoted part, a colon, another non-letter or a run of one repeated letter, and appends what it
 * stands for. Month names and the time separator come from FormatSettings. With the English ones,
 * "d mmm yy" turns 1.5 into "31 Dec 99".
 */
#include "util/datetime_format.h"

#include <cwctype>

namespace brisal {
namespace {

constexpr std::array<const wchar_t*, 12> kEnglishMonths = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                                           L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};

// Leaves characters outside A to Z alone, so a pattern reads the same under any locale.
wchar_t AsciiLower(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool IsAsciiLetter(wchar_t c) {
    const wchar_t lower = AsciiLower(c);
    return lower >= L'a' && lower <= L'z';
}

// Digits by hand: a time is formatted at every watch cycle, and the library's conversion goes
// through a wide printf.
void AppendNumber(std::wstring& out, int value, int minDigits) {
    if (value < 0) {
        out += L'-';
    }
    // Room enough for the ten digits of a 32-bit int; sign and padding go straight to out.
    wchar_t digits[12];
    int count = 0;
    // Negated as unsigned, because the smallest int has no positive counterpart.
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    // The sign does not count towards minDigits: -5 with 2 gives -05.
    for (int pad = count; pad < minDigits; ++pad) {
        out += L'0';
    }
    while (count > 0) {
        out += digits[--count];
    }
}

}  // namespace

FormatSettings FormatSettings::FromLocale(const LocaleInfo& locale) {
    // English comes first, so a name or separator the locale leaves empty keeps a usable value.
    FormatSettings settings = English();
    for (int month = 1; month <= 12; ++month) {
        std::wstring name = locale.ShortMonthName(month);
        if (!name.empty()) {
            settings.shortMonthNames[static_cast<std::size_t>(month - 1)] = std::move(name);
        }
    }
    if (std::wstring separator = locale.TimeSeparator(); !separator.empty()) {
        settings.timeSeparator = std::move(separator);
    }
    return settings;
}

FormatSettings FormatSettings::English() {
    FormatSettings settings;
    for (std::size_t i = 0; i < kEnglishMonths.size(); ++i) {
        settings.shortMonthNames[i] = kEnglishMonths[i];
    }
    settings.timeSeparator = L":";
    return settings;
}

std::wstring FormatDateTime(std::wstring_view pattern, DateTime value, const FormatSettings& settings) {
    const SystemTime t = DecodeDateTime(value);
    std::wstring out;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const wchar_t c = pattern[i];
        if (c == L'"') {
            const std::size_t close = pattern.find(L'"', i + 1);
            // Without a closing quote, the rest of the pattern is literal text.
            const std::size_t end = close == std::wstring_view::npos ? pattern.size() : close;
            out.append(pattern.substr(i + 1, end - i - 1));
            i = end == pattern.size() ? end : end + 1;
            continue;
        }
        if (c == L':') {
            out += settings.timeSeparator;
            ++i;
            continue;
        }
        if (!IsAsciiLetter(c)) {
            out += c;
            ++i;
            continue;
        }
        const wchar_t letter = AsciiLower(c);
        std::size_t run = 1;
        // Letter case does not matter: Mm is a run of two.
        while (i + run < pattern.size() && AsciiLower(pattern[i + run]) == letter) {
            ++run;
        }
        // Longer runs still pad to two digits: hour 9 is 9 for h, and 09 for hh or hhh.
        const int digits = run >= 2 ? 2 : 1;
        switch (letter) {
            case L'y':
                // For 1899, y and yy both give 99; three or more letters give 1899.
                if (run <= 2) {
                    AppendNumber(out, t.year % 100, 2);
                } else {
                    AppendNumber(out, t.year, 4);
                }
                break;
            // m is the month wherever it stands, even after h; minutes are n.
            case L'm':
                if (run >= 3) {
                    out += settings.shortMonthNames[static_cast<std::size_t>(t.month - 1)];
                } else {
                    AppendNumber(out, t.month, digits);
                }
                break;
            case L'd':
                AppendNumber(out, t.day, digits);
                break;
            case L'h':
                AppendNumber(out, t.hour, digits);
                break;
            case L'n':
                AppendNumber(out, t.minute, digits);
                break;
            case L's':
                AppendNumber(out, t.second, digits);
                break;
            default:
                // Copied from the pattern, not from letter, so the original case survives.
                out.append(pattern.substr(i, run));
                break;
        }
        i += run;
    }
    return out;
}

}  // namespace brisal
