#pragma once

#include <cstdint>
#include <string>

#include "watch/process_system.h"

namespace brisal {

// What the restart action asks of the system shell.
class Shell {
  public:
    virtual ~Shell() = default;
    // Whether the path names an existing file that is not a folder; a locked or unreadable file
    // still exists.
    virtual bool FileExists(const std::wstring& path) const = 0;
    // ShellExecuteW(owner, "Open", path, no parameters, no folder, SW_SHOWNORMAL): its result code,
    // above 32 when the shell accepted the launch. Does not wait for the launched program.
    virtual std::intptr_t Open(WindowHandle owner, const std::wstring& path) = 0;
};

// The real shell; Windows only.
Shell& SystemShell();

}  // namespace brisal
