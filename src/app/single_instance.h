#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/strings.h"

namespace brisal {

// One watchdog runs per log and settings: a second start finds the first one's claim, brings its
// window to the front and ends. On Windows, where both lie beside the executable, that is one per
// executable file, and copies under other paths run side by side. On Linux, where both are named
// after the executable's file name without its extension, it is one per such name and user; a
// renamed copy runs beside it.

// The name a running copy claims for `key` (the executable's full path on Windows): the same for
// every spelling of the key that differs only in letter case (by `upperCase`), another for any
// other key. A hash stands for the key, since a kernel object's name may hold no "\" and only so
// many characters.
std::wstring InstanceName(std::wstring_view key, const CaseMapping& upperCase);

// The name that the Linux program at `exePath` claims: one per file name without its extension,
// spelt as it is, wherever the file lies.
std::wstring ProgramInstanceName(std::wstring_view exePath);

// A copy's claim on its instance name in the user's session, for as long as it lives: a named object
// on Windows, a locked file in the user's runtime folder in the Linux program (or, without one, in
// a folder of the user's own cache folder).
class InstanceClaim {
  public:
    explicit InstanceClaim(const std::wstring& name);
    InstanceClaim(const InstanceClaim&) = delete;
    InstanceClaim& operator=(const InstanceClaim&) = delete;
    ~InstanceClaim();

    // Whether another copy held the name already.
    bool HeldElsewhere() const { return heldElsewhere_; }

    // Marks the copy's main window for a later start to find, moving the mark from any window
    // marked before; 0 removes it. The mark must go before its window does.
    void MarkWindow(std::uintptr_t window);

  private:
    std::wstring name_;
    std::uintptr_t object_ = 0;
    std::uintptr_t window_ = 0;
    bool heldElsewhere_ = false;
};

// Brings the window marked under the name to the front, restored when it is minimized; false when
// no window bears the mark (the running copy may not have shown one yet). On Linux the running copy
// hears of it on a socket beside the claim, with this start's activation tokens
// (XDG_ACTIVATION_TOKEN, DESKTOP_STARTUP_ID), and brings its window forward itself.
bool BringMarkedWindowForward(const std::wstring& name);

}  // namespace brisal
