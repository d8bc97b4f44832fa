#pragma once

// Opening D-Bus connections with sd-bus, for the probe and the launch alike, and the session bus
// that brisal may have set aside for its own libraries (see SetSilentSessionBusAside).

#include <systemd/sd-bus.h>

#include <string>

namespace brisal {

// The variable that names the session bus, for brisal and the programs it starts.
inline constexpr const char* kSessionBusVariable = "DBUS_SESSION_BUS_ADDRESS";

// Closed without a flush: a flush waits, without a limit of ours, for a bus that does not read.
struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};

// A client of the bus at `address`, started but not yet answered (its connection and Hello go on
// as it is processed). 0 or -errno, as sd-bus returns.
int OpenBusAt(const std::string& address, sd_bus** bus);

// Sets the session bus at `address` aside for brisal's own libraries for this run:
// DBUS_SESSION_BUS_ADDRESS then names a transport that every bus library refuses at once, and the
// address as found is kept for the programs brisal starts and for its own bounded bus calls.
// Called while the process is still single-threaded.
void SetSessionBusAside(const std::string& address);

// Whether the session bus was set aside.
bool SessionBusSetAside();

// While the bus is set aside: DBUS_SESSION_BUS_ADDRESS as brisal found it, for the programs it
// starts; nullptr when it was not set (they find the bus as brisal found it, in the runtime folder).
const char* SessionBusVariableAsFound();

// The session bus for brisal's own bounded calls, as sd_bus_open_user opens it, but at the address
// as found when the bus is set aside. 0 or -errno, as sd-bus returns.
int OpenSessionBus(sd_bus** bus);

}  // namespace brisal
