#pragma once

#include <string_view>

namespace brisal {

// Whether the program at `exePath` is the copy that the Windows Installer package put in
// `installFolder`, the folder that the package records under HKLM (empty when no package is
// installed): the same folder, whatever the case of its letters and with or without a final "\".
bool IsInstalledCopy(std::wstring_view exePath, std::wstring_view installFolder);

}  // namespace brisal
