#pragma once

#include <cstdint>
#include <string>

#include "util/system_errors.h"

namespace brisal {

// A registry key handle as a plain number: a predefined root or a key that the registry opened.
using RegKey = std::uintptr_t;
// What a registry call returns: 0 or a system error code. Registry calls do not set the last error.
using RegStatus = std::uint32_t;

// The predefined roots carry the 32-bit values of the Win32 headers, widened with their sign as
// those headers do, so a RegKey and an HKEY hold the same bits.
constexpr RegKey PredefinedKey(std::uint32_t value) {
    return static_cast<RegKey>(static_cast<std::intptr_t>(static_cast<std::int32_t>(value)));
}
inline constexpr RegKey kHkeyCurrentUser = PredefinedKey(0x80000001);
inline constexpr RegKey kHkeyLocalMachine = PredefinedKey(0x80000002);

inline constexpr std::uint32_t kKeyQueryValue = 0x0001;
inline constexpr std::uint32_t kKeySetValue = 0x0002;
inline constexpr std::uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr std::uint32_t kKeyEnumerateSubKeys = 0x0008;
inline constexpr std::uint32_t kReadControl = 0x00020000;
inline constexpr std::uint32_t kKeyAllAccess = 0x000F003F;
// READ_CONTROL + KEY_QUERY_VALUE + KEY_ENUMERATE_SUB_KEYS: enough to see that a key exists.
inline constexpr std::uint32_t kKeyExistsAccess = kReadControl | kKeyQueryValue | kKeyEnumerateSubKeys;
inline constexpr std::uint32_t kRegOptionNonVolatile = 0;

inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;

// The registry calls the settings store needs, answering as the Win32 functions of the same names.
// An empty sub-key or value name stands for the key itself or its default value.
class Registry {
  public:
    virtual ~Registry() = default;
    virtual RegStatus OpenKeyEx(RegKey key,
                                const std::wstring& subKey,
                                std::uint32_t options,
                                std::uint32_t access,
                                RegKey* result) = 0;
    // Creates every missing key along `subKey`; no class, no security attributes.
    virtual RegStatus CreateKeyEx(RegKey key,
                                  const std::wstring& subKey,
                                  std::uint32_t options,
                                  std::uint32_t access,
                                  RegKey* result) = 0;
    // With `data` null only the type and size are asked for; `dataSize` holds the buffer's size on the
    // way in and the value's size on the way out.
    virtual RegStatus QueryValueEx(RegKey key,
                                   const std::wstring& valueName,
                                   std::uint32_t* type,
                                   std::uint8_t* data,
                                   std::uint32_t* dataSize) = 0;
    virtual RegStatus SetValueEx(RegKey key,
                                 const std::wstring& valueName,
                                 std::uint32_t type,
                                 const std::uint8_t* data,
                                 std::uint32_t dataSize) = 0;
    virtual RegStatus CloseKey(RegKey key) = 0;
};

// The system registry: advapi32 on Windows; on Linux configuration files (settings/registry_linux.h).
Registry& SystemRegistry();

// A small wrapper over one open key at a time, below a predefined root. It starts on
// HKEY_CURRENT_USER with full access and no key open; it closes its key when it goes, without
// flushing.
class TRegistry {
  public:
    explicit TRegistry(Registry& registry) : registry_(registry) {}
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;
    ~TRegistry();

    RegKey RootKey() const { return rootKey_; }
    // Closes the open key.
    void SetRootKey(RegKey rootKey);
    std::uint32_t Access() const { return access_; }
    // The open key, 0 when none.
    RegKey CurrentKey() const { return currentKey_; }

    // Whether the key can be opened for reading; leaves the open key as it was. A path that
    // begins with "\" starts at the root, any other at the open key (or the root when none is).
    bool KeyExists(const std::wstring& path);
    // Opens the key with full access, creating every missing key along the path when asked, and
    // makes it the open key; whether that worked.
    bool OpenKey(const std::wstring& path, bool canCreate);
    void CloseKey();

    bool ValueExists(const std::wstring& name);
    // The text of a REG_SZ or REG_EXPAND_SZ value up to its first NUL, unexpanded; empty when the
    // value is missing or holds no data. Raises for a value of another type or a failed read.
    std::wstring ReadString(const std::wstring& name);
    // Stores the text as REG_SZ with its terminating NUL; raises when that fails.
    void WriteString(const std::wstring& name, const std::wstring& text);

  private:
    struct Location {
        RegKey parent;
        std::wstring subKey;
    };
    Location Resolve(const std::wstring& path) const;

    Registry& registry_;
    RegKey rootKey_ = kHkeyCurrentUser;
    std::uint32_t access_ = kKeyAllAccess;
    RegKey currentKey_ = 0;
};

}  // namespace brisal
