#include "util/strings.h"

#include <limits>

namespace brisal {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;
// A byte that is not part of UTF-8 in a name, as a lone low surrogate no UTF-8 can give.
constexpr std::uint32_t kEscapedByte = 0xDC00;

void AppendCodePoint(std::wstring& out, std::uint32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<wchar_t>(cp);
        return;
    }
    // UTF-16 in memory on every platform, also where wchar_t has 32 bits.
    cp -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (cp >> 10));
    out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
}

}  // namespace

std::wstring Hex8(std::uint32_t value) {
    static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring text(8, L'0');
    for (int i = 7; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
        value >>= 4;
    }
    return text;
}

std::int64_t ParseDecimal(std::wstring_view text, std::int64_t fallback) {
    bool negative = false;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) {
        negative = text[i] == L'-';
        ++i;
    }
    if (i == text.size()) {
        return fallback;
    }
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c < L'0' || c > L'9') {
            return fallback;
        }
        const int digit = c - L'0';
        if (value > (kMax - digit) / 10) {
            return fallback;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

namespace {

// Two passes, counting then writing, so that the bytes go straight into a string of their final
// size: the whole log view goes through here at every entry.
template <bool NameBytes>
std::string EncodeUtf8(std::wstring_view text) {
    // Marks an escaped byte among the code points, far above any of them.
    constexpr std::uint32_t kByteMark = 0x80000000;
    const auto codePointAt = [&text](std::size_t& i) {
        auto cp = static_cast<std::uint32_t>(text[i]);
        // Joins a UTF-16 surrogate pair; where wchar_t is 32 bits the code point is already whole.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
            const auto low = static_cast<std::uint32_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (NameBytes && cp >= kEscapedByte + 0x80 && cp <= kEscapedByte + 0xFF) {
            return kByteMark + (cp - kEscapedByte);
        }
        return cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFDu : cp;
    };
    std::size_t size = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (static_cast<std::uint32_t>(text[i]) < 0x80) {
            ++size;
            continue;
        }
        const std::uint32_t cp = codePointAt(i);
        size += cp >= kByteMark ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    }
    std::string out(size, '\0');
    char* put = out.data();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (static_cast<std::uint32_t>(text[i]) < 0x80) {
            *put++ = static_cast<char>(text[i]);
            continue;
        }
        const std::uint32_t cp = codePointAt(i);
        if (cp >= kByteMark) {
            *put++ = static_cast<char>(cp - kByteMark);
            continue;
        }
        if (cp < 0x800) {
            *put++ = static_cast<char>(0xC0 | (cp >> 6));
        } else if (cp < 0x10000) {
            *put++ = static_cast<char>(0xE0 | (cp >> 12));
            *put++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        } else {
            *put++ = static_cast<char>(0xF0 | (cp >> 18));
            *put++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *put++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        }
        *put++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Follows the well-formed byte sequences of UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF). Each maximal ill-formed part becomes one U+FFFD, as the system's own conversion does,
// or, for names, each of its bytes its own escape.
template <bool NameBytes>
void DecodeUtf8(std::string_view bytes, std::wstring& out) {
    out.reserve(out.size() + bytes.size());
    std::size_t i = 0;
    const auto illFormed = [&](std::size_t length) {
        if (!NameBytes) {
            out += kReplacement;
            return;
        }
        for (std::size_t k = 0; k < length; ++k) {
            out += static_cast<wchar_t>(kEscapedByte + static_cast<unsigned char>(bytes[i + k]));
        }
    };
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out += static_cast<wchar_t>(lead);
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        std::uint32_t cp = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            cp = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            cp = lead & 0x0Fu;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            cp = lead & 0x07u;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            illFormed(1);
            ++i;
            continue;
        }
        std::size_t taken = 1;
        for (; taken < length && i + taken < bytes.size(); ++taken) {
            const auto next = static_cast<unsigned char>(bytes[i + taken]);
            if (next < low || next > high) {
                break;
            }
            cp = (cp << 6) | (next & 0x3Fu);
            low = 0x80;
            high = 0xBF;
        }
        if (taken < length) {
            illFormed(taken);
        } else {
            AppendCodePoint(out, cp);
        }
        i += taken;
    }
}

}  // namespace

std::string ToUtf8(std::wstring_view text) {
    return EncodeUtf8<false>(text);
}

std::string ToNameBytes(std::wstring_view text) {
    return EncodeUtf8<true>(text);
}

std::wstring FromUtf8(std::string_view bytes) {
    std::wstring out;
    DecodeUtf8<false>(bytes, out);
    return out;
}

void AppendFromUtf8(std::string_view bytes, std::wstring& out) {
    DecodeUtf8<false>(bytes, out);
}

std::wstring FromNameBytes(std::string_view bytes) {
    std::wstring out;
    DecodeUtf8<true>(bytes, out);
    return out;
}

void AppendFromNameBytes(std::string_view bytes, std::wstring& out) {
    DecodeUtf8<true>(bytes, out);
}

}  // namespace brisal
