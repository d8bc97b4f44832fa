#include "probe/accessible_apps_linux.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "probe/probe_wait_linux.h"
#include "util/bus_linux.h"
#include "util/system_errors.h"

namespace brisal {
namespace {

using Clock = std::chrono::steady_clock;

// How long the search and the owner check wait for the bus and the applications. Answering ones
// take a millisecond or two; one that is slower keeps what it showed at its last answer.
constexpr std::chrono::milliseconds kSearchLimit{500};

constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

// Roles and states by their numbers on the bus.
constexpr std::uint32_t kRoleDialog = 16;
constexpr std::uint32_t kRoleFiller = 20;
constexpr std::uint32_t kRoleFrame = 23;
constexpr std::uint32_t kRoleWindow = 69;
constexpr unsigned kStateEnabled = 8;
constexpr unsigned kStateSensitive = 24;
constexpr unsigned kStateShowing = 25;

struct MessageUnref {
    void operator()(sd_bus_message* message) const noexcept { sd_bus_message_unref(message); }
};
using UniqueMessage = std::unique_ptr<sd_bus_message, MessageUnref>;
struct SlotUnref {
    void operator()(sd_bus_slot* slot) const noexcept { sd_bus_slot_unref(slot); }
};
using UniqueSlot = std::unique_ptr<sd_bus_slot, SlotUnref>;

// One asynchronous method call and its reply once it came. Cancelled when it goes: a reply that
// comes later is dropped by the connection, never delivered to another call.
class Call {
  public:
    Call() = default;
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // Sends a call of `member` with the arguments that `append` adds; false when it cannot be sent,
    // and then it is done without a reply.
    bool Send(sd_bus* bus,
              const std::string& destination,
              const char* path,
              const char* interface,
              const char* member,
              std::chrono::milliseconds limit,
              const std::function<int(sd_bus_message*)>& append = {}) {
        sd_bus_message* raw = nullptr;
        if (sd_bus_message_new_method_call(bus, &raw, destination.c_str(), path, interface, member) < 0) {
            return false;
        }
        const UniqueMessage message(raw);
        if (append && append(raw) < 0) {
            return false;
        }
        sd_bus_slot* slot = nullptr;
        const auto usec = static_cast<std::uint64_t>(std::chrono::microseconds(limit).count());
        if (sd_bus_call_async(bus, &slot, raw, &Call::OnReply, this, usec) < 0 ||
            sd_bus_message_get_cookie(raw, &cookie_) < 0) {
            sd_bus_slot_unref(slot);
            return false;
        }
        slot_.reset(slot);
        pending_ = true;
        return true;
    }
    bool Done() const { return !pending_; }
    // The reply, or null when none came.
    sd_bus_message* Reply() const { return reply_.get(); }
    // The method's return, or null when it failed or none came.
    sd_bus_message* Return() const {
        return reply_ && sd_bus_message_is_method_error(reply_.get(), nullptr) == 0 ? reply_.get() : nullptr;
    }

  private:
    // The connection matches replies to calls by cookie; this one is checked all the same, as a
    // reply to anything else would be no answer.
    static int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* call = static_cast<Call*>(userdata);
        std::uint64_t answers = 0;
        if (sd_bus_message_get_reply_cookie(reply, &answers) >= 0 && answers == call->cookie_) {
            call->reply_.reset(sd_bus_message_ref(reply));
            call->pending_ = false;
        }
        return 0;
    }

    UniqueSlot slot_;
    UniqueMessage reply_;
    std::uint64_t cookie_ = 0;
    bool pending_ = false;
};

enum class Waited { Done, TimedOut, Broken, Abandoned };

// Runs the connection until `done` holds, the deadline passes, the connection breaks or the program
// ends. The wait between goes through the program's probe wait, so its window stays alive.
Waited RunUntil(sd_bus* bus, Clock::time_point deadline, const std::function<bool()>& done, std::uint32_t& error) {
    for (;;) {
        int processed = 0;
        do {
            processed = sd_bus_process(bus, nullptr);
        } while (processed > 0);
        if (processed < 0) {
            error = static_cast<std::uint32_t>(-processed);
            return Waited::Broken;
        }
        if (done()) {
            return Waited::Done;
        }
        if (Clock::now() >= deadline) {
            error = kErrorTimeout;
            return Waited::TimedOut;
        }
        // The connection may have its own timers (an authentication, a call's own limit) before ours.
        Clock::time_point until = deadline;
        std::uint64_t busUsec = 0;
        if (sd_bus_get_timeout(bus, &busUsec) >= 0 && busUsec != UINT64_MAX) {
            const Clock::time_point busTime(
                std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(busUsec)));
            until = std::min(until, busTime);
        }
        const int events = sd_bus_get_events(bus);
        const int fd = sd_bus_get_fd(bus);
        if (events < 0 || fd < 0) {
            error = static_cast<std::uint32_t>(-(events < 0 ? events : fd));
            return Waited::Broken;
        }
        if (CurrentProbeWait().Wait(fd, static_cast<short>(events), until) == WaitOutcome::Abandoned) {
            return Waited::Abandoned;
        }
    }
}

Waited RunUntilAllDone(sd_bus* bus, std::chrono::milliseconds limit, std::deque<Call>& calls, std::uint32_t& error) {
    return RunUntil(
        bus, Clock::now() + limit,
        [&] { return std::all_of(calls.begin(), calls.end(), [](const Call& call) { return call.Done(); }); }, error);
}

// The error code of a call that got no return.
std::uint32_t FailureOf(const Call& call) {
    if (!call.Done()) {
        return kErrorTimeout;
    }
    if (!call.Reply()) {
        return EIO;
    }
    const sd_bus_error* failure = sd_bus_message_get_error(call.Reply());
    if (failure && (sd_bus_error_has_name(failure, SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
                    sd_bus_error_has_name(failure, SD_BUS_ERROR_SERVICE_UNKNOWN))) {
        return kErrorInvalidWindowHandle;
    }
    const int code = failure ? sd_bus_error_get_errno(failure) : 0;
    return code > 0 ? static_cast<std::uint32_t>(code) : static_cast<std::uint32_t>(EIO);
}

// The object references (bus name, path) of a GetChildren return.
std::vector<AccessibleApplication> References(sd_bus_message* reply) {
    std::vector<AccessibleApplication> references;
    if (!reply || sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(so)") < 0) {
        return references;
    }
    const char* name = nullptr;
    const char* path = nullptr;
    while (sd_bus_message_read(reply, "(so)", &name, &path) > 0) {
        references.push_back({name, path});
    }
    return references;
}

std::optional<std::uint32_t> ReadUint32(sd_bus_message* reply) {
    std::uint32_t value = 0;
    if (!reply || sd_bus_message_read(reply, "u", &value) < 0) {
        return std::nullopt;
    }
    return value;
}

// Whether a GetState return has the state's bit: 32 states to each number, the first lowest.
bool HasState(const std::vector<std::uint32_t>& states, unsigned state) {
    return state / 32 < states.size() && (states[state / 32] & (1u << (state % 32))) != 0;
}

std::optional<std::vector<std::uint32_t>> ReadStates(sd_bus_message* reply) {
    const void* data = nullptr;
    std::size_t size = 0;
    if (!reply || sd_bus_message_read_array(reply, SD_BUS_TYPE_UINT32, &data, &size) < 0) {
        return std::nullopt;
    }
    const auto* first = static_cast<const std::uint32_t*>(data);
    return std::vector<std::uint32_t>(first, first + size / sizeof(std::uint32_t));
}

// Qt shows a plain widget that serves as a program's main window as a filler.
bool ShownTopLevel(std::uint32_t role, const std::vector<std::uint32_t>& states) {
    const bool window = role == kRoleFrame || role == kRoleWindow || role == kRoleDialog || role == kRoleFiller;
    return window && HasState(states, kStateShowing) &&
           (HasState(states, kStateEnabled) || HasState(states, kStateSensitive));
}

// The bus address that the session bus's accessibility service gives.
bool AskAddress(std::string& address, std::uint32_t& error) {
    sd_bus* raw = nullptr;
    if (const int opened = OpenSessionBus(&raw); opened < 0) {
        error = static_cast<std::uint32_t>(-opened);
        return false;
    }
    const UniqueBus session(raw);
    std::deque<Call> calls;
    Call& call = calls.emplace_back();
    if (!call.Send(raw, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", kSearchLimit)) {
        error = EIO;
        return false;
    }
    if (RunUntilAllDone(raw, kSearchLimit, calls, error) != Waited::Done) {
        return false;
    }
    const char* text = nullptr;
    if (!call.Return() || sd_bus_message_read(call.Return(), "s", &text) < 0 || *text == '\0') {
        error = FailureOf(call);
        return false;
    }
    address = text;
    return true;
}

}  // namespace

void BusCloser::operator()(sd_bus* bus) const noexcept {
    sd_bus_close_unref(bus);
}

// What came unasked since the last use (late answers among it) is read and dropped first, which
// also tells a connection whose bus has gone.
sd_bus* AccessibilityBus::Connect(std::uint32_t& error) {
    if (bus_) {
        int processed = 0;
        do {
            processed = sd_bus_process(bus_.get(), nullptr);
        } while (processed > 0);
        if (processed < 0 || sd_bus_is_open(bus_.get()) <= 0) {
            bus_.reset();
        }
    }
    if (bus_) {
        return bus_.get();
    }
    std::string address;
    if (!AskAddress(address, error)) {
        return nullptr;
    }
    sd_bus* raw = nullptr;
    if (const int opened = OpenBusAt(address, &raw); opened < 0) {
        error = static_cast<std::uint32_t>(-opened);
        return nullptr;
    }
    bus_.reset(raw);
    ++generation_;
    return bus_.get();
}

// The steps hang on each other, so each is one batch: the registry's list; each application's
// process; the top-levels of those of the processes searched for; their roles and states.
void AccessibleApplications::Find(AccessibilityBus& bus,
                                  std::span<const std::uint32_t> processIds,
                                  std::vector<WindowHandle>& found) {
    std::set<std::uint32_t> wanted;
    for (std::size_t i = 0; i < processIds.size() && i < found.size(); ++i) {
        if (found[i] == 0 && processIds[i] != 0) {
            wanted.insert(processIds[i]);
        }
    }
    std::uint32_t error = 0;
    sd_bus* connection = wanted.empty() ? nullptr : bus.Connect(error);
    if (!connection) {
        return;
    }
    if (bus.Generation() != generation_) {
        known_.clear();
        generation_ = bus.Generation();
    }

    std::deque<Call> listCall;
    if (!listCall.emplace_back().Send(connection, kRegistry, kRootPath, kAccessible, "GetChildren", kSearchLimit) ||
        RunUntilAllDone(connection, kSearchLimit, listCall, error) != Waited::Done || !listCall.front().Return()) {
        return;
    }
    const std::vector<AccessibleApplication> registered = References(listCall.front().Return());
    std::erase_if(known_, [&](const auto& item) {
        return std::none_of(registered.begin(), registered.end(),
                            [&](const AccessibleApplication& application) { return application.name == item.first; });
    });

    std::deque<Call> pidCalls;
    for (const AccessibleApplication& application : registered) {
        pidCalls.emplace_back().Send(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", kSearchLimit,
            [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", application.name.c_str()); });
    }
    if (RunUntilAllDone(connection, kSearchLimit, pidCalls, error) == Waited::Abandoned) {
        return;
    }

    struct Candidate {
        const AccessibleApplication* application;
        std::uint32_t pid;
        Call* children = nullptr;
        std::vector<std::pair<Call*, Call*>> topLevels;  // role, states
    };
    std::vector<Candidate> candidates;
    std::deque<Call> childrenCalls;
    for (std::size_t i = 0; i < registered.size(); ++i) {
        const std::optional<std::uint32_t> pid = ReadUint32(pidCalls[i].Return());
        if (pid && wanted.contains(*pid)) {
            Call& call = childrenCalls.emplace_back();
            call.Send(connection, registered[i].name, registered[i].root.c_str(), kAccessible, "GetChildren",
                      kSearchLimit);
            candidates.push_back({&registered[i], *pid, &call, {}});
        }
    }
    if (candidates.empty() || RunUntilAllDone(connection, kSearchLimit, childrenCalls, error) == Waited::Abandoned) {
        return;
    }

    std::deque<Call> stateCalls;
    for (Candidate& candidate : candidates) {
        for (const AccessibleApplication& child : References(candidate.children->Return())) {
            Call& role = stateCalls.emplace_back();
            role.Send(connection, child.name, child.root.c_str(), kAccessible, "GetRole", kSearchLimit);
            Call& states = stateCalls.emplace_back();
            states.Send(connection, child.name, child.root.c_str(), kAccessible, "GetState", kSearchLimit);
            candidate.topLevels.emplace_back(&role, &states);
        }
    }
    if (!stateCalls.empty() && RunUntilAllDone(connection, kSearchLimit, stateCalls, error) == Waited::Abandoned) {
        return;
    }

    for (const Candidate& candidate : candidates) {
        Known& known = known_[candidate.application->name];
        known.root = candidate.application->root;
        if (known.number == 0) {
            // Zero would read as no window.
            if (++lastNumber_ == 0) {
                ++lastNumber_;
            }
            known.number = lastNumber_;
        }
        if (candidate.children->Return()) {
            bool shown = false;
            bool allAnswered = true;
            for (const auto& [role, states] : candidate.topLevels) {
                const std::optional<std::uint32_t> roleNumber = ReadUint32(role->Return());
                const std::optional<std::vector<std::uint32_t>> stateBits = ReadStates(states->Return());
                allAnswered = allAnswered && roleNumber && stateBits;
                shown = shown || (roleNumber && stateBits && ShownTopLevel(*roleNumber, *stateBits));
            }
            if (shown || allAnswered) {
                known.shown = shown;
            }
        }
        if (!known.shown.value_or(false)) {
            continue;
        }
        for (std::size_t i = 0; i < processIds.size() && i < found.size(); ++i) {
            if (found[i] == 0 && processIds[i] == candidate.pid) {
                found[i] = kAccessibleHandleBit | known.number;
            }
        }
    }
}

std::optional<AccessibleApplication> AccessibleApplications::Lookup(const AccessibilityBus& bus,
                                                                    WindowHandle window) const {
    if (!IsAccessibleHandle(window) || bus.Generation() != generation_) {
        return std::nullopt;
    }
    for (const auto& [name, known] : known_) {
        if (known.number == static_cast<std::uint32_t>(window)) {
            return AccessibleApplication{name, known.root};
        }
    }
    return std::nullopt;
}

std::uint32_t AccessibleApplications::ProcessId(AccessibilityBus& bus, WindowHandle window, std::uint32_t& error) {
    sd_bus* connection = bus.Connect(error);
    if (!connection) {
        return 0;
    }
    const std::optional<AccessibleApplication> application = Lookup(bus, window);
    if (!application) {
        error = kErrorInvalidWindowHandle;
        return 0;
    }
    std::deque<Call> calls;
    Call& call = calls.emplace_back();
    call.Send(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "GetConnectionUnixProcessID", kSearchLimit,
              [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", application->name.c_str()); });
    if (RunUntilAllDone(connection, kSearchLimit, calls, error) != Waited::Done) {
        return 0;
    }
    const std::optional<std::uint32_t> pid = ReadUint32(call.Return());
    if (!pid) {
        error = FailureOf(call);
        return 0;
    }
    return *pid;
}

// A return, or an error that the application itself sent, is its main loop's answer; an error from
// the bus (gone, no reply) or a limit is not. A bus that breaks meanwhile (its daemon ended) tells
// nothing of the application: the probe is skipped, and the bus joined again at the next search.
bool ProbeAccessible(AccessibilityBus& bus,
                     const AccessibleApplication& application,
                     unsigned limitMs,
                     std::uint32_t& error) {
    const std::uint64_t generation = bus.Generation();
    sd_bus* connection = bus.Connect(error);
    if (!connection || bus.Generation() != generation) {
        throw ProbeSkipped();
    }
    const std::chrono::milliseconds limit(limitMs);
    std::deque<Call> calls;
    Call& call = calls.emplace_back();
    if (!call.Send(connection, application.name, application.root.c_str(), "org.freedesktop.DBus.Properties", "Get",
                   limit,
                   [](sd_bus_message* m) { return sd_bus_message_append(m, "ss", kAccessible, "ChildCount"); })) {
        if (sd_bus_is_open(connection) <= 0) {
            throw ProbeSkipped();
        }
        error = EIO;
        return false;
    }
    const Waited waited = RunUntilAllDone(connection, limit, calls, error);
    if (waited == Waited::Abandoned) {
        throw ProbeAbandoned();
    }
    // A connection that closes answers its calls itself, with an error of its own.
    if (waited == Waited::Broken || sd_bus_is_open(connection) <= 0) {
        throw ProbeSkipped();
    }
    if (waited == Waited::TimedOut) {
        return false;
    }
    const char* sender = call.Reply() ? sd_bus_message_get_sender(call.Reply()) : nullptr;
    if (call.Return() || (sender && application.name == sender)) {
        return true;
    }
    error = FailureOf(call);
    return false;
}

void AccessibleWindows::FindProcessWindows(std::span<const std::uint32_t> processIds,
                                           std::vector<WindowHandle>& found) {
    applications_.Find(bus_, processIds, found);
}

std::uint32_t AccessibleWindows::WindowProcessId(WindowHandle window, std::uint32_t& error) {
    return applications_.ProcessId(bus_, window, error);
}

bool AccessibleWindows::ProbeWindow(WindowHandle window, unsigned limitMs, std::uint32_t& error) {
    const std::uint64_t generation = bus_.Generation();
    if (!bus_.Connect(error) || bus_.Generation() != generation) {
        throw ProbeSkipped();
    }
    const std::optional<AccessibleApplication> application = applications_.Lookup(bus_, window);
    if (!application) {
        error = kErrorInvalidWindowHandle;
        return false;
    }
    return ProbeAccessible(bus_, *application, limitMs, error);
}

}  // namespace brisal
