#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace brisal {

// The program's own version resource.
class VersionInfo {
  public:
    virtual ~VersionInfo() = default;
    // The "FileVersion" string of the first translation, or empty when anything is missing.
    virtual std::wstring FileVersionText() const = 0;
};

// Reads the version resource of a file once: of `path`, or of the running program when empty. Linux
// executables carry no version resource: there the running program's version is the one it was
// built with, and any other file has none.
std::unique_ptr<VersionInfo> ReadVersionInfo(std::wstring_view path = {});

// "\StringFileInfo\" + language and code page as "%4.4x%4.4x" + "\" + name.
std::wstring VersionStringPath(std::uint16_t language, std::uint16_t codePage, std::wstring_view name);

}  // namespace brisal
