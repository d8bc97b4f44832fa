#pragma once

#include <string>
#include <vector>

namespace brisal {

// What a desktop entry says about how to start it.
struct DesktopEntryFields {
    std::string exec;       // Exec, with the key file's escapes undone
    std::string name;       // Name, in the user's language
    std::string icon;       // Icon, in the user's language; empty when there is none
    std::string file;       // the entry's own path
    bool terminal = false;  // Terminal
};

// The arguments that start the entry without files, as GLib's desktop-entry launcher builds them:
// its field codes expanded (%i to "--icon" and the icon, %c to the name, %k to the entry's path, %%
// to "%", every other code dropped), then split as the shell splits; a Terminal entry runs through
// the system's terminal emulator, "-e". Empty when the line does not split or no terminal is found.
std::vector<std::string> DesktopEntryArguments(const DesktopEntryFields& entry);

}  // namespace brisal
