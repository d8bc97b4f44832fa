/*
 * Keeps keys and open handles in two maps and answers registry calls from them with status codes.
 * Resolve (open, create) and Opened (query, set) turn a handle or a predefined key into a hive and
 * an upper-case path. NewHandle stores the access granted at opening, and Opened checks later
 * reads and writes against it. AddKey, PutValue, HasKey and GetValue take a hive and path
 * directly, with no handle, access check or call count. Paths and value names are folded both when
 * stored and when looked up, so the two must stay in step.
 */
#include "fakes/fake_registry.h"

#include <algorithm>
#include <cwctype>

namespace brisal::test {
namespace {

constexpr RegStatus kErrorInvalidParameter = 87;
// Every right beyond reading: set value, create sub-key, create link, delete, write DAC, write owner.
constexpr std::uint32_t kWriteRights = kKeySetValue | kKeyCreateSubKey | 0x0020 | 0x00010000 | 0x00040000 | 0x00080000;

// Drops one backslash at most; Below passes over any that remain.
std::wstring_view WithoutLeadingBackslash(std::wstring_view path) {
    return !path.empty() && path.front() == L'\\' ? path.substr(1) : path;
}

}  // namespace

// Handles from NewHandle count up from 0x1000, far below this range, so a key is either predefined
// or looked up in handles_.
bool FakeRegistry::IsPredefined(RegKey key) {
    return key >= PredefinedKey(0x80000000) && key <= PredefinedKey(0x80000006);
}

std::wstring FakeRegistry::Fold(std::wstring_view text) {
    std::wstring folded(text);
    for (wchar_t& c : folded) {
        c = static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c)));
    }
    return folded;
}

// Empty parts ("a\\b", a trailing "\") are passed over.
FakeRegistry::KeyId FakeRegistry::Below(KeyId base, std::wstring_view subKey) {
    // Appends the folded parts to the base: {hive, "SOFTWARE"} and "Ostrand\Brisal" give
    // "SOFTWARE\OSTRAND\BRISAL". The result never gains a leading, trailing or doubled backslash,
    // which AddKey relies on when it cuts the path.
    std::size_t start = 0;
    while (start <= subKey.size()) {
        // Without the min, the last part would end at npos, and end + 1 would wrap to 0 and start
        // the loop over.
        const std::size_t end = std::min(subKey.find(L'\\', start), subKey.size());
        if (end > start) {
            if (!base.second.empty()) {
                base.second += L'\\';
            }
            base.second += Fold(subKey.substr(start, end - start));
        }
        start = end + 1;
    }
    return base;
}

// The handle is judged before the path, so a bad handle with a bad path gives kErrorInvalidHandle.
// On failure id is left as it was.
RegStatus FakeRegistry::Resolve(RegKey key, const std::wstring& subKey, KeyId& id) const {
    KeyId base;
    if (IsPredefined(key)) {
        base = {key, L""};
    } else if (const auto handle = handles_.find(key); handle != handles_.end()) {
        base = handle->second.key;
    } else {
        return kErrorInvalidHandle;
    }
    // Must be tested here, since Below would pass over the leading backslash and accept the path.
    if (!subKey.empty() && subKey.front() == L'\\') {
        return kErrorBadPathname;
    }
    id = Below(base, subKey);
    return kErrorSuccess;
}

bool FakeRegistry::WriteProtected(RegKey hive, std::uint32_t access) const {
    return writeProtectedHives.contains(hive) && (access & kWriteRights) != 0;
}

RegKey FakeRegistry::NewHandle(KeyId id, std::uint32_t access) {
    const RegKey handle = nextHandle_;
    // Numbers are not handed out again, so a closed handle stays invalid even after other keys are
    // opened.
    nextHandle_ += 4;
    handles_[handle] = {std::move(id), access};
    return handle;
}

RegStatus FakeRegistry::OpenKeyEx(RegKey key,
                                  const std::wstring& subKey,
                                  std::uint32_t,
                                  std::uint32_t access,
                                  RegKey* result) {
    ++calls.openKey;
    *result = 0;
    KeyId id;
    if (const RegStatus status = Resolve(key, subKey, id); status != kErrorSuccess) {
        return status;
    }
    // A hive itself exists even when keys_ has no entry for it, so an empty sub-key opens on an
    // empty registry.
    if (!Exists(id)) {
        return kErrorFileNotFound;
    }
    if (WriteProtected(id.first, access)) {
        return kErrorAccessDenied;
    }
    *result = NewHandle(std::move(id), access);
    return kErrorSuccess;
}

RegStatus FakeRegistry::CreateKeyEx(RegKey key,
                                    const std::wstring& subKey,
                                    std::uint32_t,
                                    std::uint32_t access,
                                    RegKey* result) {
    ++calls.createKey;
    *result = 0;
    KeyId id;
    if (const RegStatus status = Resolve(key, subKey, id); status != kErrorSuccess) {
        return status;
    }
    // Creating needs write access to the parent as much as opening for write needs it to the key.
    if (writeProtectedHives.contains(id.first) && (!Exists(id) || WriteProtected(id.first, access))) {
        return kErrorAccessDenied;
    }
    // Harmless for an existing key: its values are kept, and the call only yields a new handle.
    AddKey(id.first, id.second);
    *result = NewHandle(std::move(id), access);
    return kErrorSuccess;
}

// Finds the key behind a handle for reading or writing values. The handle must hold every right in
// needed; a predefined key holds them all, so only the hive's protection can deny it.
RegStatus FakeRegistry::Opened(RegKey key, std::uint32_t needed, Key*& found) {
    KeyId id;
    std::uint32_t access = kKeyAllAccess;
    if (IsPredefined(key)) {
        id = {key, L""};
    } else if (const auto handle = handles_.find(key); handle != handles_.end()) {
        id = handle->second.key;
        access = handle->second.access;
    } else {
        return kErrorInvalidHandle;
    }
    // Protection is checked again here, so a hive protected after a handle was opened refuses
    // writes through that handle too.
    if ((access & needed) != needed || WriteProtected(id.first, needed)) {
        return kErrorAccessDenied;
    }
    // Creates the entry for a hive used for the first time. The pointer survives later insertions,
    // because std::map does not move its nodes.
    found = &keys_[id];
    return kErrorSuccess;
}

RegStatus FakeRegistry::QueryValueEx(RegKey key,
                                     const std::wstring& valueName,
                                     std::uint32_t* type,
                                     std::uint8_t* data,
                                     std::uint32_t* dataSize) {
    ++calls.queryValue;
    Key* found = nullptr;
    if (const RegStatus status = Opened(key, kKeyQueryValue, found); status != kErrorSuccess) {
        return status;
    }
    const auto value = found->values.find(Fold(valueName));
    // A missing value is reported before the pointers are checked, so it gives kErrorFileNotFound
    // even with data but no dataSize.
    if (value == found->values.end()) {
        return kErrorFileNotFound;
    }
    if (data && !dataSize) {
        return kErrorInvalidParameter;
    }
    if (type) {
        *type = value->second.type;
    }
    const auto size = static_cast<std::uint32_t>(value->second.data.size());
    // With no buffer the call only reports the size. With one too small, nothing is copied but
    // type and the needed size are set: Sz(L"ab") holds 6 bytes, so a 4-byte buffer gets
    // kErrorMoreData and 6.
    if (data) {
        if (*dataSize < size) {
            *dataSize = size;
            return kErrorMoreData;
        }
        std::copy(value->second.data.begin(), value->second.data.end(), data);
    }
    if (dataSize) {
        *dataSize = size;
    }
    return kErrorSuccess;
}

RegStatus FakeRegistry::SetValueEx(RegKey key,
                                   const std::wstring& valueName,
                                   std::uint32_t type,
                                   const std::uint8_t* data,
                                   std::uint32_t dataSize) {
    ++calls.setValue;
    Key* found = nullptr;
    if (const RegStatus status = Opened(key, kKeySetValue, found); status != kErrorSuccess) {
        return status;
    }
    // Comes after Opened, so a bad handle or denied access is reported ahead of the status the
    // test has set.
    if (setValueStatus != kErrorSuccess) {
        return setValueStatus;
    }
    found->values[Fold(valueName)] = {type, std::vector<std::uint8_t>(data, data + dataSize)};
    return kErrorSuccess;
}

RegStatus FakeRegistry::CloseKey(RegKey key) {
    ++calls.closeKey;
    if (IsPredefined(key)) {
        return kErrorSuccess;
    }
    return handles_.erase(key) == 1 ? kErrorSuccess : kErrorInvalidHandle;
}

void FakeRegistry::AddKey(RegKey hive, std::wstring_view path) {
    const KeyId id = Below({hive, L""}, WithoutLeadingBackslash(path));
    // Every key along the path.
    for (std::size_t end = 0; end != std::wstring::npos;) {
        // For "A\B" the first pass finds 1 and adds "A"; the second finds npos, adds the whole
        // path and ends the loop. An empty path adds just the hive's entry.
        end = id.second.find(L'\\', end + 1);
        keys_.try_emplace({hive, id.second.substr(0, end)});
    }
}

void FakeRegistry::PutValue(RegKey hive,
                            std::wstring_view path,
                            const std::wstring& name,
                            std::uint32_t type,
                            std::vector<std::uint8_t> data) {
    // Adds the parent keys as well; keys_[...] alone would create only the last one.
    AddKey(hive, path);
    keys_[Below({hive, L""}, WithoutLeadingBackslash(path))].values[Fold(name)] = {type, std::move(data)};
}

bool FakeRegistry::HasKey(RegKey hive, std::wstring_view path) const {
    return keys_.contains(Below({hive, L""}, WithoutLeadingBackslash(path)));
}

std::optional<FakeRegistry::Value> FakeRegistry::GetValue(RegKey hive,
                                                          std::wstring_view path,
                                                          const std::wstring& name) const {
    const auto key = keys_.find(Below({hive, L""}, WithoutLeadingBackslash(path)));
    if (key == keys_.end()) {
        return std::nullopt;
    }
    const auto value = key->second.values.find(Fold(name));
    return value == key->second.values.end() ? std::nullopt : std::optional<Value>(value->second);
}

std::size_t FakeRegistry::KeyCount() const {
    // Hive entries come and go with use of AddKey and Opened, so they are left out to keep the
    // count independent of that.
    return static_cast<std::size_t>(
        std::count_if(keys_.begin(), keys_.end(), [](const auto& key) { return !key.first.second.empty(); }));
}

std::vector<std::uint8_t> FakeRegistry::Utf16(std::wstring_view text) {
    std::vector<std::uint8_t> bytes;
    for (const wchar_t c : text) {
        const auto unit = static_cast<std::uint16_t>(c);
        // Low byte first: L'A' becomes 0x41, 0x00.
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

FakeRegistry::Value FakeRegistry::Sz(std::wstring_view text) {
    std::vector<std::uint8_t> bytes = Utf16(text);
    bytes.push_back(0);
    bytes.push_back(0);
    return {kRegSz, std::move(bytes)};
}

}  // namespace brisal::test
