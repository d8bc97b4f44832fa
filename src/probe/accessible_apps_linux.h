#pragma once

// The accessibility-bus half of the process seam on Linux. A native Wayland program has no window
// that another client may ping, but GTK, Qt and Chromium programs answer calls on the desktop's
// accessibility bus from their main loop: a process without an X11 window is found and probed there.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "probe/process_system.h"

struct sd_bus;

namespace brisal {

// Handles of applications on the accessibility bus carry this bit, above the 32 bits of an X11
// window id; their low 32 bits number the application while it stays on the bus.
inline constexpr WindowHandle kAccessibleHandleBit = WindowHandle{1} << 32;

constexpr bool IsAccessibleHandle(WindowHandle window) {
    return (window & kAccessibleHandleBit) != 0;
}

struct BusCloser {
    void operator()(sd_bus* bus) const noexcept;
};
using UniqueBus = std::unique_ptr<sd_bus, BusCloser>;

// The connection to the accessibility bus, whose address the session bus gives: opened when first
// needed, and opened again once the bus has gone. Failures give a system error code in `error`.
class AccessibilityBus {
  public:
    // The open connection, or null.
    sd_bus* Connect(std::uint32_t& error);
    // Counts the connections opened so far: what one bus's names mean ends with it.
    std::uint64_t Generation() const { return generation_; }

  private:
    UniqueBus bus_;
    std::uint64_t generation_ = 0;
};

// An application registered on the accessibility bus: its connection's unique name and its root
// accessible object.
struct AccessibleApplication {
    std::string name;
    std::string root;
};

// The applications of the processes searched for, each found anew at every search: registered with
// the bus's registry, owned by the process as the bus knows it, and showing an enabled top-level
// (a frame, window, dialog or plain widget). An application that does not answer the search in
// time keeps what it showed at its last answer, so a hung program stays found; one that never
// answered is unknown.
class AccessibleApplications {
  public:
    // For each process, the handle of its application, or 0 where `found` already has a window;
    // in one batch of calls per step.
    void Find(AccessibilityBus& bus, std::span<const std::uint32_t> processIds, std::vector<WindowHandle>& found);
    // The application behind a handle of the last search; none once it has left the bus.
    std::optional<AccessibleApplication> Lookup(const AccessibilityBus& bus, WindowHandle window) const;
    // The process that owns the application's connection now; 0 when it has gone.
    std::uint32_t ProcessId(AccessibilityBus& bus, WindowHandle window, std::uint32_t& error);

  private:
    struct Known {
        std::uint32_t number = 0;
        std::string root;
        std::optional<bool> shown;  // at its last answer
    };

    std::map<std::string, Known> known_;  // by unique name
    std::uint32_t lastNumber_ = 0;
    std::uint64_t generation_ = 0;
};

// Whether the application answers a property read of its root object within the limit: only its
// main loop answers that one. A late answer to an earlier probe never counts. Throws ProbeSkipped
// when the bus itself fails meanwhile.
bool ProbeAccessible(AccessibilityBus& bus,
                     const AccessibleApplication& application,
                     unsigned limitMs,
                     std::uint32_t& error);

// The three together, as the process seam uses them beside the X11 windows. Used from one thread at
// a time.
class AccessibleWindows {
  public:
    // Fills in the processes that `found` has no window for.
    void FindProcessWindows(std::span<const std::uint32_t> processIds, std::vector<WindowHandle>& found);
    std::uint32_t WindowProcessId(WindowHandle window, std::uint32_t& error);
    bool ProbeWindow(WindowHandle window, unsigned limitMs, std::uint32_t& error);

  private:
    AccessibilityBus bus_;
    AccessibleApplications applications_;
};

}  // namespace brisal
