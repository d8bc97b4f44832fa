#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/registry.h"

namespace brisal::test {

// An in-memory registry that answers as the Win32 calls do: keys by hive and path, key and value
// names compared without regard to case, values as a type and raw bytes, a sub-key that begins
// with "\" refused. A hive in writeProtectedHives opens for reading only, as HKEY_LOCAL_MACHINE does
// for a user without administrative rights: asking for any write access there is denied.
class FakeRegistry : public Registry {
  public:
    struct Value {
        std::uint32_t type = kRegNone;
        std::vector<std::uint8_t> data;
        friend bool operator==(const Value&, const Value&) = default;
    };
    // How often each call was made.
    struct Calls {
        int openKey = 0;
        int createKey = 0;
        int queryValue = 0;
        int setValue = 0;
        int closeKey = 0;
        int Total() const { return openKey + createKey + queryValue + setValue + closeKey; }
    };

    std::set<RegKey> writeProtectedHives;
    // Not 0: every RegSetValueExW answers this status and stores nothing (a registry out of space).
    RegStatus setValueStatus = kErrorSuccess;
    Calls calls;

    RegStatus OpenKeyEx(RegKey key,
                        const std::wstring& subKey,
                        std::uint32_t options,
                        std::uint32_t access,
                        RegKey* result) override;
    RegStatus CreateKeyEx(RegKey key,
                          const std::wstring& subKey,
                          std::uint32_t options,
                          std::uint32_t access,
                          RegKey* result) override;
    RegStatus QueryValueEx(RegKey key,
                           const std::wstring& valueName,
                           std::uint32_t* type,
                           std::uint8_t* data,
                           std::uint32_t* dataSize) override;
    RegStatus SetValueEx(RegKey key,
                         const std::wstring& valueName,
                         std::uint32_t type,
                         const std::uint8_t* data,
                         std::uint32_t dataSize) override;
    RegStatus CloseKey(RegKey key) override;

    // Setting up and looking: a path below the hive, with or without a leading "\".
    void AddKey(RegKey hive, std::wstring_view path);
    void PutValue(RegKey hive,
                  std::wstring_view path,
                  const std::wstring& name,
                  std::uint32_t type,
                  std::vector<std::uint8_t> data);
    bool HasKey(RegKey hive, std::wstring_view path) const;
    std::optional<Value> GetValue(RegKey hive, std::wstring_view path, const std::wstring& name) const;
    // Keys below the hives, the hives themselves not counted.
    std::size_t KeyCount() const;
    std::size_t OpenHandles() const { return handles_.size(); }

    // Text as UTF-16 little-endian bytes, exactly its characters (put a NUL in the text to store one).
    static std::vector<std::uint8_t> Utf16(std::wstring_view text);
    // A REG_SZ value as the registry keeps it: the text and one NUL.
    static Value Sz(std::wstring_view text);

  private:
    using KeyId = std::pair<RegKey, std::wstring>;  // hive, path in upper case ("" is the hive)
    struct Handle {
        KeyId key;
        std::uint32_t access;
    };
    struct Key {
        std::map<std::wstring, Value> values;  // by upper-case name
    };

    static bool IsPredefined(RegKey key);
    static std::wstring Fold(std::wstring_view text);
    static KeyId Below(KeyId base, std::wstring_view subKey);
    RegStatus Resolve(RegKey key, const std::wstring& subKey, KeyId& id) const;
    RegStatus Opened(RegKey key, std::uint32_t needed, Key*& found);
    bool Exists(const KeyId& id) const { return id.second.empty() || keys_.contains(id); }
    bool WriteProtected(RegKey hive, std::uint32_t access) const;
    RegKey NewHandle(KeyId id, std::uint32_t access);

    std::map<KeyId, Key> keys_;
    std::map<RegKey, Handle> handles_;
    RegKey nextHandle_ = 0x1000;
};

}  // namespace brisal::test
