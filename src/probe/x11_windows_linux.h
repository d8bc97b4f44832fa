#pragma once

// The X11 half of the process seam on Linux.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "probe/process_system.h"

namespace brisal {

// The top-level client windows of the X display that DISPLAY names, over an xcb connection of their
// own: opened when first needed and opened again once the server has gone away. Without DISPLAY (no
// X server, or a Wayland session without XWayland) no window is ever found. Every reply, and the
// opening of the connection, is awaited against a deadline through the program's probe wait: a
// server that does not answer in time (held by a client that hangs in its grab) counts as an
// unanswered probe, and one that does not let the connection open in time shows no window until it
// does. Failures give a system error code in `error`. Used from one thread at a time.
class X11Windows {
  public:
    X11Windows();
    X11Windows(const X11Windows&) = delete;
    X11Windows& operator=(const X11Windows&) = delete;
    ~X11Windows();

    // For each process, the topmost top-level client window that it owns and that can be probed (in
    // the normal or iconic state, and listing _NET_WM_PING in WM_PROTOCOLS), or 0; in one pass.
    std::vector<WindowHandle> FindProcessWindows(std::span<const std::uint32_t> processIds);
    // The process that owns the window; 0 when it is gone or its owner cannot be told.
    std::uint32_t WindowProcessId(WindowHandle window, std::uint32_t& error);
    // Sends _NET_WM_PING and waits for its answer at most limitMs: whether it came. A window that
    // does not list _NET_WM_PING is never sent one.
    bool ProbeWindow(WindowHandle window, unsigned limitMs, std::uint32_t& error);

  private:
    struct Display;
    struct Opening;
    Display* Connect(std::uint32_t& error);
    std::unique_ptr<Display> AwaitOpen(std::uint32_t& error);

    std::unique_ptr<Display> display_;
    std::shared_ptr<Opening> opening_;                  // an open still under way that a call stopped waiting for
    bool held_ = false;                                 // what the held observer was told last
    std::map<std::uint32_t, std::uint32_t> lastFound_;  // window by process, at the last search answered in time
};

// Told with true when the X server of DISPLAY stops answering in time, and with false once it
// answers again. A window of the program on that server must not draw meanwhile: its drawing fills
// the connection that the server no longer reads, and then blocks the thread that watches.
void SetDisplayHeldObserver(std::function<void(bool held)> observer);

}  // namespace brisal
