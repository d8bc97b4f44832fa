#include "settings/registry.h"

#include <algorithm>
#include <vector>

#include "util/error.h"

namespace brisal {
namespace {

// Registry text is UTF-16 little-endian whatever the width of wchar_t.
std::vector<std::uint8_t> Utf16WithNul(const std::wstring& text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve((text.size() + 1) * 2);
    for (const wchar_t c : text) {
        const auto unit = static_cast<std::uint16_t>(c);
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// A stored text need not end in a NUL, and an odd last byte is no character.
std::wstring TextUpToNul(const std::vector<std::uint8_t>& bytes) {
    std::wstring text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto unit = static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == L'\0') {
            break;
        }
        text += unit;
    }
    return text;
}

}  // namespace

TRegistry::~TRegistry() {
    CloseKey();
}

void TRegistry::SetRootKey(RegKey rootKey) {
    CloseKey();
    rootKey_ = rootKey;
}

// The registry refuses a sub-key that begins with "\", so an absolute path loses it and starts at
// the root.
TRegistry::Location TRegistry::Resolve(const std::wstring& path) const {
    if (!path.empty() && path.front() == L'\\') {
        return {rootKey_, path.substr(1)};
    }
    return {currentKey_ != 0 ? currentKey_ : rootKey_, path};
}

bool TRegistry::KeyExists(const std::wstring& path) {
    const Location location = Resolve(path);
    RegKey key = 0;
    if (registry_.OpenKeyEx(location.parent, location.subKey, 0, kKeyExistsAccess, &key) != kErrorSuccess) {
        return false;
    }
    registry_.CloseKey(key);
    return true;
}

bool TRegistry::OpenKey(const std::wstring& path, bool canCreate) {
    const Location location = Resolve(path);
    RegKey key = 0;
    const RegStatus status =
        canCreate && !location.subKey.empty()
            ? registry_.CreateKeyEx(location.parent, location.subKey, kRegOptionNonVolatile, access_, &key)
            : registry_.OpenKeyEx(location.parent, location.subKey, 0, access_, &key);
    if (status != kErrorSuccess) {
        return false;
    }
    // Only now: a relative path was opened from the key that was open.
    CloseKey();
    currentKey_ = key;
    return true;
}

void TRegistry::CloseKey() {
    if (currentKey_ != 0) {
        registry_.CloseKey(currentKey_);
        currentKey_ = 0;
    }
}

bool TRegistry::ValueExists(const std::wstring& name) {
    std::uint32_t type = kRegNone;
    std::uint32_t size = 0;
    return currentKey_ != 0 && registry_.QueryValueEx(currentKey_, name, &type, nullptr, &size) == kErrorSuccess;
}

// A value without data reads as the empty text before its type is looked at.
std::wstring TRegistry::ReadString(const std::wstring& name) {
    std::uint32_t type = kRegNone;
    std::uint32_t size = 0;
    if (currentKey_ == 0 || registry_.QueryValueEx(currentKey_, name, &type, nullptr, &size) != kErrorSuccess ||
        size == 0) {
        return {};
    }
    std::vector<std::uint8_t> data(size);
    if (registry_.QueryValueEx(currentKey_, name, &type, data.data(), &size) != kErrorSuccess) {
        throw Error(L"Cannot read the registry value \"" + name + L"\"");
    }
    if (type != kRegSz && type != kRegExpandSz) {
        throw Error(L"The registry value \"" + name + L"\" is not a text");
    }
    data.resize(std::min<std::size_t>(size, data.size()));
    return TextUpToNul(data);
}

void TRegistry::WriteString(const std::wstring& name, const std::wstring& text) {
    const std::vector<std::uint8_t> data = Utf16WithNul(text);
    if (currentKey_ == 0 || registry_.SetValueEx(currentKey_, name, kRegSz, data.data(),
                                                 static_cast<std::uint32_t>(data.size())) != kErrorSuccess) {
        throw Error(L"Cannot write the registry value \"" + name + L"\"");
    }
}

}  // namespace brisal
