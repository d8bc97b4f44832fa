#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <string>

namespace brisal {

// The variable that names the session bus, for brisal and the programs it starts.
inline constexpr const char* kSessionBusVariable = "DBUS_SESSION_BUS_ADDRESS";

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
// run: DBUS_SESSION_BUS_ADDRESS then names a transport that every bus library refuses at once, and
// the address as found is kept for the programs brisal starts and for its own bounded bus calls.
// Whether the bus was set aside.
bool SetSilentSessionBusAside(std::chrono::milliseconds limit);

// Whether SetSilentSessionBusAside set the bus aside.
bool SessionBusSetAside();

// While the bus is set aside: DBUS_SESSION_BUS_ADDRESS as brisal found it, for the programs it
// starts; nullptr when it was not set (they find the bus as brisal found it, in the runtime folder).
const char* SessionBusVariableAsFound();

// A client of the bus at `address`, started but not yet answered (its connection and Hello go on
// as it is processed). 0 or -errno, as sd-bus returns.
int OpenBusAt(const std::string& address, sd_bus** bus);

// The session bus for brisal's own bounded calls, as sd_bus_open_user opens it, but at the address
// as found when the bus is set aside. 0 or -errno, as sd-bus returns.
int OpenSessionBus(sd_bus** bus);

}  // namespace brisal
