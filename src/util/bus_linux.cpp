#include "util/bus_linux.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace brisal {
namespace {

// A transport no bus library knows: libdbus, GLib and sd-bus all refuse it before connecting.
constexpr const char* kNoBus = "disabled:";

// Set once, before any thread runs, and only read after.
bool setAside = false;
std::string addressAsFound;
std::optional<std::string> variableAsFound;

}  // namespace

int OpenBusAt(const std::string& address, sd_bus** bus) {
    sd_bus* raw = nullptr;
    if (const int created = sd_bus_new(&raw); created < 0) {
        return created;
    }
    std::unique_ptr<sd_bus, BusDeleter> opened(raw);
    int result = sd_bus_set_address(raw, address.c_str());
    if (result >= 0) {
        result = sd_bus_set_bus_client(raw, 1);
    }
    if (result >= 0) {
        result = sd_bus_start(raw);
    }
    if (result < 0) {
        return result;
    }
    *bus = opened.release();
    return 0;
}

void SetSessionBusAside(const std::string& address) {
    addressAsFound = address;
    if (const char* variable = std::getenv(kSessionBusVariable); variable != nullptr) {
        variableAsFound = variable;
    }
    setenv(kSessionBusVariable, kNoBus, 1);
    setAside = true;
}

bool SessionBusSetAside() {
    return setAside;
}

const char* SessionBusVariableAsFound() {
    return variableAsFound ? variableAsFound->c_str() : nullptr;
}

int OpenSessionBus(sd_bus** bus) {
    return setAside ? OpenBusAt(addressAsFound, bus) : sd_bus_open_user(bus);
}

}  // namespace brisal
