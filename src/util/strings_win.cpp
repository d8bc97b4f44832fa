#include "util/strings.h"

#include <windows.h>

namespace brisal {
namespace {

// A change of case keeps the length. Should LCMapStringEx fail, CharLowerBuffW or CharUpperBuffW
// maps the text by the system's own rules instead.
std::wstring MapCase(const wchar_t* locale, DWORD flags, std::wstring_view text) {
    std::wstring mapped(text);
    if (text.empty()) {
        return mapped;
    }
    const int length = static_cast<int>(text.size());
    if (LCMapStringEx(locale, flags, text.data(), length, mapped.data(), length, nullptr, nullptr, 0) != length) {
        mapped = text;
        if (flags & LCMAP_LOWERCASE) {
            CharLowerBuffW(mapped.data(), static_cast<DWORD>(length));
        } else {
            CharUpperBuffW(mapped.data(), static_cast<DWORD>(length));
        }
    }
    return mapped;
}

}  // namespace

std::wstring UserLowerCase(std::wstring_view text) {
    return MapCase(LOCALE_NAME_USER_DEFAULT, LCMAP_LOWERCASE | LCMAP_LINGUISTIC_CASING, text);
}

// File names compare by the invariant upper case, whatever the user's language.
std::wstring FileNameUpperCase(std::wstring_view text) {
    return MapCase(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text);
}

}  // namespace brisal
