/*
 * Implements the Registry interface on the Win32 registry functions, through one object for the
 * whole program that SystemRegistry hands out. Each method passes its arguments on and returns the
 * system's status code unchanged, so a failure comes back as a value and not as an exception. Keys
 * cross the interface as RegKey values and are cast to HKEY at each call.
 */
#include "settings/registry.h"

#include <windows.h>

namespace brisal {
namespace {

HKEY ToHkey(RegKey key) {
    return reinterpret_cast<HKEY>(key);
}

class Win32Registry : public Registry {
  public:
    RegStatus OpenKeyEx(RegKey key,
                        const std::wstring& subKey,
                        std::uint32_t options,
                        std::uint32_t access,
                        RegKey* result) override {
        // Starts as null so that a failed open hands back a null key, not an indeterminate one.
        HKEY opened = nullptr;
        const LSTATUS status = RegOpenKeyExW(ToHkey(key), subKey.c_str(), options, access, &opened);
        *result = reinterpret_cast<RegKey>(opened);
        return status;
    }

    RegStatus CreateKeyEx(RegKey key,
                          const std::wstring& subKey,
                          std::uint32_t options,
                          std::uint32_t access,
                          RegKey* result) override {
        HKEY opened = nullptr;
        const LSTATUS status =
            RegCreateKeyExW(ToHkey(key), subKey.c_str(), 0, nullptr, options, access, nullptr, &opened, nullptr);
        *result = reinterpret_cast<RegKey>(opened);
        return status;
    }

    RegStatus QueryValueEx(RegKey key,
                           const std::wstring& valueName,
                           std::uint32_t* type,
                           std::uint8_t* data,
                           std::uint32_t* dataSize) override {
        DWORD valueType = 0;
        // The size goes in as the buffer's capacity in bytes and comes out as the data's size.
        // With null data the call only reports the size, which lets a caller allocate first and
        // query again.
        DWORD size = dataSize ? *dataSize : 0;
        const LSTATUS status =
            RegQueryValueExW(ToHkey(key), valueName.c_str(), nullptr, &valueType, data, dataSize ? &size : nullptr);
        if (type) {
            *type = valueType;
        }
        if (dataSize) {
            *dataSize = size;
        }
        return status;
    }

    RegStatus SetValueEx(RegKey key,
                         const std::wstring& valueName,
                         std::uint32_t type,
                         const std::uint8_t* data,
                         std::uint32_t dataSize) override {
        // The size is in bytes and, for a string type, includes the terminating null: L"ab" takes
        // 6.
        return RegSetValueExW(ToHkey(key), valueName.c_str(), 0, type, data, dataSize);
    }

    RegStatus CloseKey(RegKey key) override { return RegCloseKey(ToHkey(key)); }
};

}  // namespace

Registry& SystemRegistry() {
    static Win32Registry registry;
    return registry;
}

}  // namespace brisal
