#include "launch/session_bus_linux.h"

#include <systemd/sd-journal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace brisal {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t Microseconds(Clock::duration duration) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    return us > 0 ? static_cast<std::uint64_t>(us) : 1;
}

// A value in a bus address: bytes other than the ones an address may hold as they are are written
// as %XX.
std::string AddressEscaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || c == '-' ||
            c == '_' || c == '/' || c == '.' || c == '\\') {
            escaped += c;
        } else {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02x", byte);
            escaped += code;
        }
    }
    return escaped;
}

}  // namespace

std::string FoundSessionBusAddress() {
    if (const char* address = std::getenv(kSessionBusVariable); address != nullptr) {
        return address;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        return "unix:path=" + AddressEscaped(std::string(runtime) + "/bus");
    }
    return {};
}

// Sent and waited for without blocking, against the one deadline: sd-bus's own waits for the
// authentication and the Hello last 25 s and more.
SessionBusAnswer AskSessionBusHello(const std::string& address, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    sd_bus* raw = nullptr;
    if (address.empty() || OpenBusAt(address, &raw) < 0) {
        return SessionBusAnswer::Failed;
    }
    const std::unique_ptr<sd_bus, BusDeleter> bus(raw);
    for (;;) {
        if (sd_bus_is_ready(raw) > 0) {
            return SessionBusAnswer::Answered;
        }
        const int processed = sd_bus_process(raw, nullptr);
        if (processed < 0 || sd_bus_is_open(raw) <= 0) {
            return SessionBusAnswer::Failed;
        }
        if (processed > 0) {
            continue;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            return SessionBusAnswer::Silent;
        }
        if (sd_bus_wait(raw, Microseconds(deadline - now)) < 0) {
            return SessionBusAnswer::Failed;
        }
    }
}

bool SetSilentSessionBusAside(std::chrono::milliseconds limit) {
    const std::string address = FoundSessionBusAddress();
    if (AskSessionBusHello(address, limit) != SessionBusAnswer::Silent) {
        return false;
    }
    SetSessionBusAside(address);
    // Not an entry of brisal's log, whose entries are the product's: a note for whoever reads the
    // journal on why screen readers do not see brisal's window.
    sd_journal_send(
        "MESSAGE=The session bus %s did not answer within %lld ms: brisal's window is not offered to "
        "screen readers in this run",
        address.c_str(), static_cast<long long>(limit.count()), "PRIORITY=4", "SYSLOG_IDENTIFIER=brisal", nullptr);
    return true;
}

}  // namespace brisal
