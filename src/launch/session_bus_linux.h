#pragma once

#include <chrono>
#include <string>

#include "util/bus_linux.h"

namespace brisal {

// How a session bus met a Hello: it answered in time, failed before the limit (no bus, a refused
// connection, a closed one), or neither.
enum class SessionBusAnswer { Answered, Failed, Silent };

// The session bus's address as sd-bus finds it: DBUS_SESSION_BUS_ADDRESS, else the user's runtime
// folder's "bus" socket; empty when there is neither.
std::string FoundSessionBusAddress();

// A Hello round trip with the bus at `address`, waited for no longer than `limit`.
SessionBusAnswer AskSessionBusHello(const std::string& address, std::chrono::milliseconds limit);

// Called while the process is still single-threaded, before the toolkit starts: the toolkit's
// accessibility bridge waits for the session bus without a limit, on the thread that draws the
// window. A bus that does not answer within `limit` is set aside for brisal's own libraries for this
// run (see SetSessionBusAside). Whether the bus was set aside.
bool SetSilentSessionBusAside(std::chrono::milliseconds limit);

}  // namespace brisal
