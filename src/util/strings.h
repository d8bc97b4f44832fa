#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace brisal {

// `value` as exactly eight upper-case hexadecimal digits.
std::wstring Hex8(std::uint32_t value);

// A whole decimal number (optional sign, digits only), or `fallback` when the text is anything else
// or does not fit.
std::int64_t ParseDecimal(std::wstring_view text, std::int64_t fallback = 0);

// UTF-16 text to UTF-8, for messages that leave through std::exception::what().
std::string ToUtf8(std::wstring_view text);

// UTF-8 as UTF-16 code units; each maximal ill-formed part becomes U+FFFD.
std::wstring FromUtf8(std::string_view bytes);
// The same, appended to `out`, whose room is used again.
void AppendFromUtf8(std::string_view bytes, std::wstring& out);

// A name that the system keeps as bytes (a file name, a process name, a settings value), which
// need not be UTF-8: UTF-8 where it is, and each byte of an ill-formed part as the lone surrogate
// U+DC00 + byte (U+DC80 to U+DCFF), which ToNameBytes turns back into that byte. The bytes come back
// unchanged, and compare as they are.
std::wstring FromNameBytes(std::string_view bytes);
void AppendFromNameBytes(std::string_view bytes, std::wstring& out);
// As ToUtf8, but a lone U+DC80 to U+DCFF is the byte it stands for.
std::string ToNameBytes(std::wstring_view text);

// Maps a text to lower or upper case by some set of rules.
using CaseMapping = std::function<std::wstring(std::wstring_view)>;

// The text in lower case by the rules of the user's locale, non-ASCII letters included; Windows
// only.
std::wstring UserLowerCase(std::wstring_view text);

// The text in upper case as the file system compares names without regard to case; Windows only.
std::wstring FileNameUpperCase(std::wstring_view text);

}  // namespace brisal
