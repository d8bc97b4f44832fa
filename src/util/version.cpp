/*
 * Builds the query path under which a version resource keeps one named string for one language and
 * code page.
 */
#include "util/version.h"

namespace brisal {

std::wstring VersionStringPath(std::uint16_t language, std::uint16_t codePage, std::wstring_view name) {
    static constexpr wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring path = L"\\StringFileInfo\\";
    // Language 0x0409 and code page 0x04b0 give 0x040904b0, written highest digit first with its
    // leading zeros kept.
    const std::uint32_t translation = (std::uint32_t{language} << 16) | codePage;
    for (int shift = 28; shift >= 0; shift -= 4) {
        path += kDigits[(translation >> shift) & 0xF];
    }
    path += L'\\';
    path += name;
    return path;
}

}  // namespace brisal
