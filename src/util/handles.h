#pragma once

// The handles that the system seams pass around, as plain values: the probe hands out window
// handles that the restart's shell takes as the owner of what it shows.

#include <cstdint>

namespace brisal {

// A kernel object handle as the system gives it; 0 is none.
using SystemHandle = std::uintptr_t;
// A window handle; 0 is none.
using WindowHandle = std::uintptr_t;

// INVALID_HANDLE_VALUE, which a failed snapshot returns; also the current process's pseudo handle.
inline constexpr SystemHandle kInvalidSystemHandle = ~SystemHandle{0};

}  // namespace brisal
