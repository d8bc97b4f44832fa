#include "launch/desktop_entry_linux.h"

#include <glib.h>

#include <memory>
#include <utility>

#include "util/glib_memory_linux.h"

namespace brisal {
namespace {

// A value the shell splitting takes as one argument.
std::string Quoted(const std::string& value) {
    const std::unique_ptr<char, GFreeDeleter> quoted(g_shell_quote(value.c_str()));
    return quoted.get();
}

// An icon given by a file name without its folder, a common slip, by its name alone, as GLib
// reads it.
std::string IconName(std::string icon) {
    if (icon.front() != '/') {
        for (const char* extension : {".png", ".xpm", ".svg"}) {
            if (icon.size() > 4 && icon.compare(icon.size() - 4, 4, extension) == 0) {
                icon.resize(icon.size() - 4);
                break;
            }
        }
    }
    return icon;
}

// The first of the terminals that every desktop of the system answers to (Debian's choice of the
// user's terminal, then the one every X11 system has) found on PATH; empty when there is none.
std::string FindTerminal() {
    for (const char* name : {"x-terminal-emulator", "xterm"}) {
        const std::unique_ptr<char, GFreeDeleter> found(g_find_program_in_path(name));
        if (found) {
            return found.get();
        }
    }
    return {};
}

}  // namespace

std::vector<std::string> DesktopEntryArguments(const DesktopEntryFields& entry) {
    std::string line;
    for (std::size_t i = 0; i < entry.exec.size(); ++i) {
        if (entry.exec[i] != '%' || i + 1 == entry.exec.size()) {
            line += entry.exec[i];
            continue;
        }
        switch (entry.exec[++i]) {
            case 'i':
                if (!entry.icon.empty()) {
                    line += "--icon " + Quoted(IconName(entry.icon));
                }
                break;
            case 'c':
                if (!entry.name.empty()) {
                    line += Quoted(entry.name);
                }
                break;
            case 'k':
                line += Quoted(entry.file);
                break;
            case '%':
                line += '%';
                break;
            default:
                // The files and folders of a launch without any, and codes no longer used.
                break;
        }
    }
    int count = 0;
    char** raw = nullptr;
    if (!g_shell_parse_argv(line.c_str(), &count, &raw, nullptr)) {
        return {};
    }
    const std::unique_ptr<char*, GStrvDeleter> split(raw);
    std::vector<std::string> arguments;
    if (entry.terminal) {
        std::string terminal = FindTerminal();
        if (terminal.empty()) {
            return {};
        }
        arguments = {std::move(terminal), "-e"};
    }
    arguments.insert(arguments.end(), split.get(), split.get() + count);
    return arguments;
}

}  // namespace brisal
