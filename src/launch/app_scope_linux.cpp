#include "launch/app_scope_linux.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "util/bus_linux.h"

namespace brisal {
namespace {

// The longest unit name the service manager takes.
constexpr std::size_t kUnitNameMax = 255;

constexpr const char* kManagerService = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";

struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SlotDeleter {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};

// Collects the jobs that the manager reports ended, with their result.
int OnJobRemoved(sd_bus_message* message, void* userdata, sd_bus_error*) {
    std::uint32_t id = 0;
    const char* job = nullptr;
    const char* unit = nullptr;
    const char* result = nullptr;
    if (sd_bus_message_read(message, "uoss", &id, &job, &unit, &result) >= 0) {
        static_cast<std::set<std::string>*>(userdata)->insert(std::string(job) + " " + result);
    }
    return 0;
}

std::uint64_t Microseconds(std::chrono::steady_clock::duration duration) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    return us > 0 ? static_cast<std::uint64_t>(us) : 1;
}

}  // namespace

// Unit names allow letters, digits, ":", "_" and "."; everything else, "-" included (it
// separates the parts of the name), is written as \xXX, as the service manager's own escaping
// does, so that the name can be read back.
std::string AppScopeName(std::string_view name, pid_t pid) {
    std::string escaped;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
                           c == '_' || (c == '.' && i > 0);
        if (plain) {
            escaped += static_cast<char>(c);
        } else {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            escaped += code;
        }
    }
    const std::string prefix = "app-brisal-";
    std::string suffix = "-";
    suffix += std::to_string(pid);
    suffix += ".scope";
    const std::size_t room = kUnitNameMax - prefix.size() - suffix.size();
    if (escaped.size() > room) {
        std::size_t cut = room;
        // Never keep half of an escape.
        const std::size_t backslash = escaped.rfind('\\', cut);
        if (backslash != std::string::npos && backslash + 4 > cut) {
            cut = backslash;
        }
        escaped.resize(cut);
    }
    if (escaped.empty()) {
        escaped = "restart";
    }
    return prefix + escaped + suffix;
}

// The scope is asked for while the process waits to start its program, so that whatever it
// starts in turn is born in the scope. The manager moves the process when the job runs, after
// its reply: the end of the job is what tells that the move is done. Every call is sent without
// waiting and the one loop below waits against the limit: a synchronous call (or a flushing close)
// would first wait, with sd-bus's own limits, for a bus that accepts and never answers.
bool MoveIntoAppScope(const std::string& unit, pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    sd_bus* raw = nullptr;
    if (OpenSessionBus(&raw) < 0) {
        return false;
    }
    const std::unique_ptr<sd_bus, BusDeleter> bus(raw);
    sd_bus_set_method_call_timeout(bus.get(), Microseconds(limit));

    std::set<std::string> ended;
    sd_bus_slot* rawSlot = nullptr;
    if (sd_bus_match_signal_async(bus.get(), &rawSlot, kManagerService, kManagerPath, kManagerInterface, "JobRemoved",
                                  OnJobRemoved, nullptr, &ended) < 0) {
        return false;
    }
    const std::unique_ptr<sd_bus_slot, SlotDeleter> slot(rawSlot);

    sd_bus_message* rawCall = nullptr;
    if (sd_bus_message_new_method_call(bus.get(), &rawCall, kManagerService, kManagerPath, kManagerInterface,
                                       "StartTransientUnit") < 0) {
        return false;
    }
    const std::unique_ptr<sd_bus_message, MessageDeleter> call(rawCall);
    const std::string description = "Started by brisal";
    if (sd_bus_message_append(call.get(), "ss", unit.c_str(), "fail") < 0 ||
        sd_bus_message_append(call.get(), "a(sv)", 2, "PIDs", "au", 1, static_cast<std::uint32_t>(pid), "Description",
                              "s", description.c_str()) < 0 ||
        sd_bus_message_append(call.get(), "a(sa(sv))", 0) < 0) {
        return false;
    }
    std::unique_ptr<sd_bus_message, MessageDeleter> reply;
    sd_bus_slot* rawCallSlot = nullptr;
    if (sd_bus_call_async(
            bus.get(), &rawCallSlot, call.get(),
            [](sd_bus_message* message, void* userdata, sd_bus_error*) {
                static_cast<std::unique_ptr<sd_bus_message, MessageDeleter>*>(userdata)->reset(
                    sd_bus_message_ref(message));
                return 0;
            },
            &reply, Microseconds(limit)) < 0) {
        return false;
    }
    const std::unique_ptr<sd_bus_slot, SlotDeleter> callSlot(rawCallSlot);
    std::string jobPrefix;
    for (;;) {
        if (reply && jobPrefix.empty()) {
            const char* job = nullptr;
            if (sd_bus_message_is_method_error(reply.get(), nullptr) != 0 ||
                sd_bus_message_read(reply.get(), "o", &job) < 0) {
                return false;
            }
            jobPrefix = std::string(job) + " ";
        }
        if (!jobPrefix.empty()) {
            for (const std::string& entry : ended) {
                if (entry.rfind(jobPrefix, 0) == 0) {
                    return entry == jobPrefix + "done";
                }
            }
        }
        const int processed = sd_bus_process(bus.get(), nullptr);
        if (processed < 0) {
            return false;
        }
        if (processed > 0) {
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || sd_bus_wait(bus.get(), Microseconds(deadline - now)) < 0) {
            return false;
        }
    }
}

}  // namespace brisal
