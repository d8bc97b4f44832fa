#pragma once

#include <map>
#include <string>

#include "settings/registry.h"

namespace brisal {

// The registry of a system that has none: each program key "Software\<vendor>\<name>" is an INI
// file, read and written through QSettings, and its values are the file's top-level keys. The keys
// of HKEY_CURRENT_USER lie in ${XDG_CONFIG_HOME:-~/.config}/<vendor>/<name>.conf, those of
// HKEY_LOCAL_MACHINE in <machine folder>/<vendor>/<name>.conf, which only root may write. Other
// keys do not exist and cannot be made.
//
// The calls answer as the registry's do, with errno values for codes: a key exists when its file
// exists and can be read; it opens with write access only where the user may replace the file
// (the file and its folder writable, since QSettings writes a temporary file and renames it over
// the old one). A value that is not text reads as REG_BINARY (REG_MULTI_SZ for a list), and only
// text can be written. A file that QSettings cannot read whole is never written.
class ConfigFileRegistry final : public Registry {
  public:
    explicit ConfigFileRegistry(std::string machineFolder = "/etc/xdg");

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

    // The file that holds a key below a hive, such as "Software\Ostrand\brisal"; empty for a key
    // that this store does not keep.
    std::string FileOf(RegKey hive, const std::wstring& path) const;

  private:
    struct OpenedKey {
        RegKey hive;
        std::string file;
        std::uint32_t access;
    };
    RegStatus Locate(RegKey key, const std::wstring& subKey, RegKey& hive, std::string& file) const;
    RegStatus Open(RegKey hive, const std::string& file, std::uint32_t access, RegKey* result);

    std::string machineFolder_;
    std::map<RegKey, OpenedKey> opened_;
    RegKey nextHandle_ = 0x1000;
};

}  // namespace brisal
