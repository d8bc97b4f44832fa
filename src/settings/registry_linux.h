#pragma once

#include <map>
#include <string>

#include "settings/registry.h"

namespace brisal {

// The registry of a system that has none: each program key "Software\<vendor>\<name>" is a key
// file (INI), read and written through GLib's GKeyFile, and its values are the keys of its
// [General] group. The keys of HKEY_CURRENT_USER lie in ${XDG_CONFIG_HOME:-~/.config}/<vendor>/<name>.conf,
// those of HKEY_LOCAL_MACHINE in <machine folder>/<vendor>/<name>.conf, which only root may write.
// Other keys do not exist and cannot be made.
//
// A value reads exactly as it is written after its "=" (";", ",", "#", quotes and backslashes are
// part of it), and a text is written so that it reads back the same: as it is, or, when a key file
// cannot hold it so (a leading blank, a line break), in double quotes with C's escapes, the form
// earlier versions wrote, which is still read.
//
// The calls answer as the registry's do, with errno values for codes: a key exists when its file
// exists and can be read; it opens with write access only where the user may replace the file
// (the file and its folder writable, since it is written to a temporary file that is renamed over
// the old one). Values are text: bytes that are not UTF-8 read as the escapes of FromNameBytes and
// are written back as the same bytes. A file that cannot be read whole is never written.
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
