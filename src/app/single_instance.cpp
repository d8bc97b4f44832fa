#include "app/single_instance.h"

namespace brisal {

// FNV-1a over the UTF-16 units: 64 bits leave a collision between two paths of one PC out of
// reach.
std::wstring InstanceName(std::wstring_view key, const CaseMapping& upperCase) {
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (const wchar_t unit : upperCase(key)) {
        hash ^= static_cast<std::uint16_t>(unit);
        hash *= 0x100000001B3ULL;
    }
    return L"Brisal.Instance." + Hex8(static_cast<std::uint32_t>(hash >> 32)) + Hex8(static_cast<std::uint32_t>(hash));
}

}  // namespace brisal
