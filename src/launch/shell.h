#pragma once

#include <cstdint>
#include <string>

#include "util/handles.h"

namespace brisal {

// What the restart action asks of the system shell.
class Shell {
  public:
    virtual ~Shell() = default;
    // Whether the path names an existing file that is not a folder; a locked or unreadable file
    // still exists.
    virtual bool FileExists(const std::wstring& path) const = 0;
    // ShellExecuteW(owner, "Open", path, no parameters, no folder, SW_SHOWNORMAL): its result code,
    // above 32 when the shell accepted the launch, 32 or less when it refused. Does not wait for the
    // launched program. A shell that hands the file to another program waits at most `limitMs` for
    // its verdict.
    virtual std::intptr_t Open(WindowHandle owner, const std::wstring& path, unsigned limitMs) = 0;
};

// The real shell: ShellExecuteW on Windows. On Linux, in a session of its own and, where a user
// service manager runs, a scope of its own: an executable file is started directly (through
// /bin/sh when the system cannot run it), a script without its execute bit by its interpreter, a
// desktop entry by GLib's desktop-entry launcher, and any other file by the desktop's opener,
// xdg-open.
Shell& SystemShell();

}  // namespace brisal
