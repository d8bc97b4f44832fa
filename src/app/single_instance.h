#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/strings.h"

namespace brisal {

// One watchdog runs per executable file: a second start of the same file finds the first one's
// claim, brings its window to the front and ends. Copies under other paths run side by side.

// The name a running copy claims: the same for every spelling of the executable's full path that
// differs only in letter case (by `upperCase`), another for any other path. A hash stands for the
// path, since a kernel object's name may hold no "\" and only so many characters.
std::wstring InstanceName(std::wstring_view exePath, const CaseMapping& upperCase);

// A copy's claim on its instance name in the user's session, for as long as it lives: a named object
// on Windows, a locked file in the user's runtime folder in the Linux program.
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
// hears of it on a socket and brings its window forward itself.
bool BringMarkedWindowForward(const std::wstring& name);

}  // namespace brisal
