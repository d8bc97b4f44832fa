#pragma once

// The XDG base folders of the user, for the Linux halves of the seams.

#include <string>

namespace brisal {

// The folder that the environment variable names when it holds an absolute path (the XDG rule:
// a relative one is ignored), else `fallback` below the user's home folder; empty when there is
// no home folder either. For example XdgFolder("XDG_CONFIG_HOME", ".config").
std::string XdgFolder(const char* variable, const char* fallback);

// Makes the folder and every missing folder above it, each with `mode`; whether the folder exists
// afterwards. errno tells why not.
bool MakeFolders(const std::string& folder, unsigned mode);

}  // namespace brisal
