#include "probe/x11_windows_linux.h"

#include <poll.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "probe/probe_wait_linux.h"
#include "probe/x11_connection_linux.h"
#include "util/scope_guard.h"
#include "util/system_errors.h"

namespace brisal {
namespace {

using Clock = std::chrono::steady_clock;

// WM_STATE values of the window managers' conventions.
constexpr std::uint32_t kNormalState = 1;
constexpr std::uint32_t kIconicState = 3;

bool ShownState(const std::optional<std::vector<std::uint32_t>>& state) {
    return state && !state->empty() && ((*state)[0] == kNormalState || (*state)[0] == kIconicState);
}

bool Lists(const std::optional<std::vector<std::uint32_t>>& values, std::uint32_t value) {
    return values && std::find(values->begin(), values->end(), value) != values->end();
}

}  // namespace

// A top-level client window; whether it is shown, where the way it was found already tells.
struct Client {
    xcb_window_t window = XCB_NONE;
    std::optional<bool> shown;
};

// The root's children are asked for together with the manager's list, so a screen without a
// manager costs no extra round trip; where the list serves, that answer is dropped.
std::vector<Client> X11Windows::Display::TopLevelClients() {
    const xcb_query_tree_cookie_t tree = xcb_query_tree(connection, root);
    if (std::optional<std::vector<Client>> managed = ManagedClients()) {
        xcb_discard_reply(connection, tree.sequence);
        return std::move(*managed);
    }
    return TreeClients(tree);
}

// The window manager's own list, bottom first, where a manager that keeps one runs: one whose check
// window names itself (a manager that has ended may leave its properties behind).
std::optional<std::vector<Client>> X11Windows::Display::ManagedClients() {
    const xcb_get_property_cookie_t checkCookie = AskProperty(root, netSupportingWmCheck);
    const xcb_get_property_cookie_t listCookie = AskProperty(root, netClientListStacking);
    const auto check = Values(checkCookie);
    const auto list = Values(listCookie);
    if (!check || check->size() != 1 || !list) {
        return std::nullopt;
    }
    const auto self = Values(AskProperty(check->front(), netSupportingWmCheck));
    if (!self || self->size() != 1 || self->front() != check->front()) {
        return std::nullopt;
    }
    std::vector<Client> clients;
    for (auto window = list->rbegin(); window != list->rend(); ++window) {
        clients.push_back({*window, std::nullopt});
    }
    return clients;
}

// Without that list, the root window's children, topmost first. A child that carries WM_STATE is a
// client; a window manager's frame holds its client somewhere below it (some managers frame twice),
// the first window that carries WM_STATE, level by level, topmost first; and with no window manager
// at all, nobody sets WM_STATE, so a mapped child that is not override-redirect (as menus and
// tooltips are) is a client, shown. Each level's requests go out for all children together.
std::vector<Client> X11Windows::Display::TreeClients(xcb_query_tree_cookie_t rootTree) {
    const auto tree = Await<xcb_query_tree_reply_t>(rootTree.sequence);
    if (!tree) {
        return {};
    }
    const xcb_window_t* bottom = xcb_query_tree_children(tree.get());
    const std::vector<xcb_window_t> children(
        std::make_reverse_iterator(bottom + xcb_query_tree_children_length(tree.get())),
        std::make_reverse_iterator(bottom));
    struct Slot {
        std::optional<Client> client;     // the window found below the child, or the child itself
        bool plain = false;               // the child counts when nothing below it carries WM_STATE
        std::vector<xcb_window_t> level;  // the windows to look below next, topmost first
    };
    std::vector<Slot> slots(children.size());
    std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_window_attributes_cookie_t>> asked;
    for (const xcb_window_t child : children) {
        asked.emplace_back(AskProperty(child, wmState), xcb_get_window_attributes(connection, child));
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
        const auto attributes = Await<xcb_get_window_attributes_reply_t>(asked[i].second.sequence);
        if (const auto state = Values(asked[i].first)) {
            slots[i].client = Client{children[i], ShownState(state)};
            continue;
        }
        slots[i].plain = attributes && !attributes->override_redirect &&
                         attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT &&
                         attributes->map_state != XCB_MAP_STATE_UNMAPPED;
        slots[i].level = {children[i]};
    }
    for (;;) {
        // The children of this level's windows, then which of them carry WM_STATE.
        std::vector<std::vector<xcb_query_tree_cookie_t>> trees(slots.size());
        bool searching = false;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            for (const xcb_window_t window : slots[i].level) {
                trees[i].push_back(xcb_query_tree(connection, window));
                searching = true;
            }
        }
        if (!searching) {
            break;
        }
        std::vector<std::vector<xcb_get_property_cookie_t>> states(slots.size());
        for (std::size_t i = 0; i < slots.size(); ++i) {
            std::vector<xcb_window_t> next;
            for (const xcb_query_tree_cookie_t cookie : trees[i]) {
                const auto inner = Await<xcb_query_tree_reply_t>(cookie.sequence);
                if (inner) {
                    const xcb_window_t* first = xcb_query_tree_children(inner.get());
                    for (int k = xcb_query_tree_children_length(inner.get()) - 1; k >= 0; --k) {
                        next.push_back(first[k]);
                    }
                }
            }
            for (const xcb_window_t window : next) {
                states[i].push_back(AskProperty(window, wmState));
            }
            slots[i].level = std::move(next);
        }
        for (std::size_t i = 0; i < slots.size(); ++i) {
            for (std::size_t k = 0; k < states[i].size(); ++k) {
                if (slots[i].client) {
                    xcb_discard_reply(connection, states[i][k].sequence);
                } else if (const auto state = Values(states[i][k])) {
                    slots[i].client = Client{slots[i].level[k], ShownState(state)};
                }
            }
            if (slots[i].client) {
                slots[i].level.clear();
            }
        }
    }
    std::vector<Client> clients;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].client) {
            clients.push_back(*slots[i].client);
        } else if (slots[i].plain) {
            clients.push_back({children[i], true});
        }
    }
    return clients;
}

// The process of each window's client as the server knows it (in one request for them all), else
// as the window names it in _NET_WM_PID (a client over the network, a server without the
// extension) when its WM_CLIENT_MACHINE is this machine: a window shown from another host may name
// a process number that is some local process's. 0 when neither tells.
std::vector<std::uint32_t> X11Windows::Display::Owners(std::span<const xcb_window_t> windows) {
    std::vector<std::uint32_t> owners(windows.size(), 0);
    if (hasClientPids && !windows.empty()) {
        std::vector<xcb_res_client_id_spec_t> asked;
        for (const xcb_window_t window : windows) {
            asked.push_back({window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID});
        }
        const auto reply = Await<xcb_res_query_client_ids_reply_t>(
            xcb_res_query_client_ids(connection, static_cast<std::uint32_t>(asked.size()), asked.data()).sequence);
        if (reply) {
            // The server answers once per client, named by its resource id base.
            std::map<std::uint32_t, std::uint32_t> pidOfClient;
            for (auto id = xcb_res_query_client_ids_ids_iterator(reply.get()); id.rem > 0;
                 xcb_res_client_id_value_next(&id)) {
                // The record starts with the client it describes; its values follow it.
                const auto& [client, valueBytes] = *id.data;
                if ((client.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
                    xcb_res_client_id_value_value_length(id.data) == 1) {
                    pidOfClient[client.client & ~idMask] = *xcb_res_client_id_value_value(id.data);
                }
            }
            for (std::size_t i = 0; i < windows.size(); ++i) {
                if (const auto found = pidOfClient.find(windows[i] & ~idMask); found != pidOfClient.end()) {
                    owners[i] = found->second;
                }
            }
        }
    }
    struct Asked {
        std::size_t index;
        xcb_get_property_cookie_t pid;
        xcb_get_property_cookie_t machine;
    };
    std::vector<Asked> asked;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (owners[i] == 0) {
            asked.push_back(
                {i, AskProperty(windows[i], netWmPid), AskProperty(windows[i], XCB_ATOM_WM_CLIENT_MACHINE)});
        }
    }
    for (const Asked& a : asked) {
        const auto pid = Values(a.pid);
        if (ThisMachine(Text(a.machine)) && pid && !pid->empty()) {
            owners[a.index] = pid->front();
        }
    }
    return owners;
}

// A server that has not answered since an earlier request is given the probe's time to answer
// that one; one that still does not leaves the probe unanswered.
bool X11Windows::Display::Probe(xcb_window_t window, unsigned limitMs, std::uint32_t& error) {
    Begin(std::chrono::milliseconds(limitMs));
    bool gone = false;
    const auto protocols = Answering(deadline) ? Values(AskProperty(window, wmProtocols), &gone) : std::nullopt;
    if (abandoned) {
        throw ProbeAbandoned();
    }
    if (overdue) {
        error = kErrorTimeout;
        return false;
    }
    if (gone) {
        error = kErrorInvalidWindowHandle;
        return false;
    }
    // Some programs take any WM_PROTOCOLS message for a close request.
    if (!Lists(protocols, netWmPing)) {
        error = EOPNOTSUPP;
        return false;
    }
    // Selected for the probe's time only: between probes nobody reads this connection, and the
    // notices of every window of the display would pile up. Toolkits answer to the root window
    // with one mask or the other.
    const std::uint32_t listen = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &listen);
    const std::uint32_t timestamp = FreshTimestamp();
    xcb_client_message_event_t ping{};
    ping.response_type = XCB_CLIENT_MESSAGE;
    ping.format = 32;
    ping.window = window;
    ping.type = wmProtocols;
    ping.data.data32[0] = netWmPing;
    ping.data.data32[1] = timestamp;
    ping.data.data32[2] = window;
    const xcb_void_cookie_t sent =
        xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ping));
    xcb_flush(connection);
    const ScopeGuard quieten([this] {
        const std::uint32_t quiet = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &quiet);
        xcb_flush(connection);
    });
    return WaitForAnswer(window, timestamp, sent.sequence, error);
}

// Waits on the connection's socket. An error of the ping's own request means the window has gone.
bool X11Windows::Display::WaitForAnswer(xcb_window_t window,
                                        std::uint32_t timestamp,
                                        unsigned sent,
                                        std::uint32_t& error) {
    const int fd = xcb_get_file_descriptor(connection);
    for (;;) {
        while (xcb_generic_event_t* raw = xcb_poll_for_event(connection)) {
            const Reply<xcb_generic_event_t> event(raw);
            const std::uint8_t type = raw->response_type & 0x7f;
            if (type == 0 && reinterpret_cast<const xcb_generic_error_t*>(raw)->full_sequence == sent) {
                error = kErrorInvalidWindowHandle;
                return false;
            }
            if (type == XCB_CLIENT_MESSAGE) {
                const auto* answer = reinterpret_cast<const xcb_client_message_event_t*>(raw);
                if (answer->format == 32 && answer->type == wmProtocols && answer->data.data32[0] == netWmPing &&
                    answer->data.data32[1] == timestamp && answer->data.data32[2] == window) {
                    return true;
                }
            }
        }
        if (xcb_connection_has_error(connection)) {
            error = ENOTCONN;
            return false;
        }
        switch (CurrentProbeWait().Wait(fd, POLLIN, deadline)) {
            case WaitOutcome::Ready:
                break;
            case WaitOutcome::TimedOut:
                error = kErrorTimeout;
                return false;
            case WaitOutcome::Abandoned:
                throw ProbeAbandoned();
        }
    }
}

// Clients echo the timestamp back untouched: it only has to tell this probe's answer from a late
// answer to an earlier one. So a millisecond count, as the server's times are, that moves on at
// every probe and is never CurrentTime (0).
std::uint32_t X11Windows::Display::FreshTimestamp() {
    const auto now = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    lastTimestamp = now > lastTimestamp ? now : lastTimestamp + 1;
    if (lastTimestamp == XCB_CURRENT_TIME) {
        lastTimestamp = 1;
    }
    return lastTimestamp;
}

X11Windows::X11Windows() = default;
X11Windows::~X11Windows() = default;

// A server that does not answer the search in time leaves each process the window it had at the
// last search that was answered: so a program that froze the server while holding its grab stays
// found, and each of its probes goes unanswered, until it is terminated and the server is free.
std::vector<WindowHandle> X11Windows::FindProcessWindows(std::span<const std::uint32_t> processIds) {
    std::vector<WindowHandle> found(processIds.size(), 0);
    std::size_t missing =
        static_cast<std::size_t>(std::count_if(processIds.begin(), processIds.end(), [](auto id) { return id != 0; }));
    std::uint32_t error = 0;
    Display* display = nullptr;
    try {
        display = missing > 0 ? Connect(error) : nullptr;
    } catch (const ProbeAbandoned&) {
        // The search's waits give up quietly, as the program ends: nothing is found.
    }
    if (!display) {
        return found;
    }
    const auto lastFound = [&] {
        for (std::size_t j = 0; j < processIds.size(); ++j) {
            if (const auto known = lastFound_.find(processIds[j]); processIds[j] != 0 && known != lastFound_.end()) {
                found[j] = known->second;
            }
        }
        return found;
    };
    display->Begin(kSearchLimit);
    if (!display->Answering(Clock::now())) {
        return lastFound();
    }
    const std::vector<Client> clients = display->TopLevelClients();
    std::vector<xcb_window_t> windows;
    for (const Client& client : clients) {
        windows.push_back(client.window);
    }
    const std::vector<std::uint32_t> owners = display->Owners(windows);

    // Whether a window is shown and answers pings is asked only of the processes searched for.
    struct Candidate {
        std::size_t client;
        xcb_get_property_cookie_t protocols;
        std::optional<xcb_get_property_cookie_t> state;
    };
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (owners[i] != 0 && std::find(processIds.begin(), processIds.end(), owners[i]) != processIds.end()) {
            candidates.push_back({i, display->AskProperty(clients[i].window, display->wmProtocols),
                                  clients[i].shown
                                      ? std::nullopt
                                      : std::optional(display->AskProperty(clients[i].window, display->wmState))});
        }
    }
    for (const Candidate& candidate : candidates) {
        const auto protocols = display->Values(candidate.protocols);
        const bool shown =
            candidate.state ? ShownState(display->Values(*candidate.state)) : *clients[candidate.client].shown;
        if (!shown || !Lists(protocols, display->netWmPing) || missing == 0) {
            continue;
        }
        for (std::size_t j = 0; j < processIds.size(); ++j) {
            if (processIds[j] == owners[candidate.client] && found[j] == 0) {
                found[j] = clients[candidate.client].window;
                --missing;
            }
        }
    }
    if (display->overdue) {
        std::fill(found.begin(), found.end(), 0);
        return lastFound();
    }
    lastFound_.clear();
    for (std::size_t j = 0; j < processIds.size(); ++j) {
        if (found[j] != 0) {
            lastFound_[processIds[j]] = static_cast<xcb_window_t>(found[j]);
        }
    }
    return found;
}

std::uint32_t X11Windows::WindowProcessId(WindowHandle window, std::uint32_t& error) {
    if (window == 0 || window > 0xFFFFFFFFu) {
        error = kErrorInvalidWindowHandle;
        return 0;
    }
    Display* display = Connect(error);
    if (!display) {
        return 0;
    }
    const auto id = static_cast<xcb_window_t>(window);
    // Its owner as the last search found it, while the server does not answer.
    const auto lastOwner = [&]() -> std::uint32_t {
        for (const auto& [pid, known] : lastFound_) {
            if (known == id) {
                return pid;
            }
        }
        error = kErrorTimeout;
        return 0;
    };
    display->Begin(kSearchLimit);
    if (!display->Answering(Clock::now())) {
        return lastOwner();
    }
    // Asked with the owner: the extension names the client of any id, also of a window that has gone.
    const xcb_get_window_attributes_cookie_t exists = xcb_get_window_attributes(display->connection, id);
    const std::uint32_t owner = display->Owners(std::span(&id, 1)).front();
    const auto attributes = display->Await<xcb_get_window_attributes_reply_t>(exists.sequence);
    if (display->overdue) {
        return lastOwner();
    }
    if (!attributes) {
        error = kErrorInvalidWindowHandle;
        return 0;
    }
    if (owner == 0) {
        error = ESRCH;
    }
    return owner;
}

bool X11Windows::ProbeWindow(WindowHandle window, unsigned limitMs, std::uint32_t& error) {
    if (window == 0 || window > 0xFFFFFFFFu) {
        error = kErrorInvalidWindowHandle;
        return false;
    }
    Display* display = Connect(error);
    return display && display->Probe(static_cast<xcb_window_t>(window), limitMs, error);
}

}  // namespace brisal
