#include "probe/x11_windows_linux.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "probe/probe_wait_linux.h"
#include "util/scope_guard.h"
#include "util/system_errors.h"
#include "util/unique_fd_linux.h"

namespace brisal {
namespace {

// xcb hands over replies and events in memory from malloc.
struct FreeDeleter {
    void operator()(void* memory) const noexcept { std::free(memory); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

using Clock = std::chrono::steady_clock;

// How long the search and the owner check wait for the server. It answers them in a millisecond or
// two; one that takes longer is most likely grabbed by a client that hangs.
constexpr std::chrono::milliseconds kSearchLimit{2000};

std::function<void(bool)> g_heldObserver;

// `told` is what the observer was told last; it hears of changes only.
void TellHeld(bool& told, bool held) {
    if (told != held) {
        told = held;
        if (g_heldObserver) {
            g_heldObserver(held);
        }
    }
}

// WM_STATE values of the window managers' conventions.
constexpr std::uint32_t kNormalState = 1;
constexpr std::uint32_t kIconicState = 3;
// Enough of any property read here, in 32-bit units.
constexpr std::uint32_t kPropertyLongs = 1u << 16;

bool ShownState(const std::optional<std::vector<std::uint32_t>>& state) {
    return state && !state->empty() && ((*state)[0] == kNormalState || (*state)[0] == kIconicState);
}

bool Lists(const std::optional<std::vector<std::uint32_t>>& values, std::uint32_t value) {
    return values && std::find(values->begin(), values->end(), value) != values->end();
}

// A top-level client window; whether it is shown, where the way it was found already tells.
struct Client {
    xcb_window_t window = XCB_NONE;
    std::optional<bool> shown;
};

}  // namespace

struct X11Windows::Display {
    explicit Display(xcb_connection_t* c) noexcept : connection(c) {}
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;
    ~Display() { xcb_disconnect(connection); }

    static std::unique_ptr<Display> Open(const std::string& name);

    // Discards what came unasked since the last call, late answers to earlier probes among it, and
    // so notices a server that has gone away: whether the connection still works.
    bool Alive() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            std::free(event);
        }
        return xcb_connection_has_error(connection) == 0;
    }

    xcb_get_property_cookie_t AskProperty(xcb_window_t window, xcb_atom_t property) {
        return xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, kPropertyLongs);
    }
    // The reply to a request, awaited until the operation's deadline through the program's probe
    // wait; null when the request failed (then `error` tells why, when asked), the server did not
    // answer in time, or the program is ending.
    template <typename T>
    Reply<T> Await(unsigned sequence, xcb_generic_error_t** error = nullptr) {
        return Reply<T>(static_cast<T*>(AwaitRaw(sequence, error)));
    }
    void* AwaitRaw(unsigned sequence, xcb_generic_error_t** error);
    // Starts a search, owner check or probe that may take until `limit` from now.
    void Begin(Clock::duration limit) {
        deadline = Clock::now() + limit;
        abandoned = false;
    }
    // Whether the server answers: nothing is overdue, or the overdue reply comes before `until`.
    bool Answering(Clock::time_point until);

    // The 32-bit values of a property asked for; none when the property or the window is missing
    // (then `gone` tells the window).
    std::optional<std::vector<std::uint32_t>> Values(xcb_get_property_cookie_t cookie, bool* gone = nullptr) {
        xcb_generic_error_t* error = nullptr;
        const auto reply = Await<xcb_get_property_reply_t>(cookie.sequence, &error);
        if (gone) {
            *gone = error != nullptr;
        }
        std::free(error);
        if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 32) {
            return std::nullopt;
        }
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
        return std::vector<std::uint32_t>(data, data + xcb_get_property_value_length(reply.get()) / 4);
    }

    // The text of a property asked for (8-bit data up to its first NUL); none when it is missing.
    std::optional<std::string> Text(xcb_get_property_cookie_t cookie) {
        const auto reply = Await<xcb_get_property_reply_t>(cookie.sequence);
        if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) {
            return std::nullopt;
        }
        const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
        const std::string text(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
        return text.substr(0, text.find('\0'));
    }
    bool ThisMachine(const std::optional<std::string>& machine) const {
        return machine && !machine->empty() &&
               std::find(localNames.begin(), localNames.end(), *machine) != localNames.end();
    }

    std::vector<Client> TopLevelClients();
    std::optional<std::vector<Client>> ManagedClients();
    std::vector<Client> TreeClients(xcb_query_tree_cookie_t rootTree);
    std::vector<std::uint32_t> Owners(std::span<const xcb_window_t> windows);
    bool Probe(xcb_window_t window, unsigned limitMs, std::uint32_t& error);
    bool WaitForAnswer(xcb_window_t window, std::uint32_t timestamp, unsigned sent, std::uint32_t& error);
    std::uint32_t FreshTimestamp();

    xcb_connection_t* connection;
    xcb_window_t root = XCB_NONE;
    std::uint32_t idMask = 0;    // the bits of a resource id that its client picks; the rest tell the client
    bool hasClientPids = false;  // the X Resource extension (1.2) tells each local client's process
    xcb_atom_t wmState = XCB_NONE;
    xcb_atom_t wmProtocols = XCB_NONE;
    xcb_atom_t netWmPing = XCB_NONE;
    xcb_atom_t netWmPid = XCB_NONE;
    xcb_atom_t netClientListStacking = XCB_NONE;
    xcb_atom_t netSupportingWmCheck = XCB_NONE;
    std::uint32_t lastTimestamp = 0;
    std::vector<std::string> localNames;  // this machine's names, as clients put them in WM_CLIENT_MACHINE
    Clock::time_point deadline;           // of the search, owner check or probe under way
    // A request that the server did not answer in time: until it does, it serves nobody (a client
    // that holds its grab hangs), and no other reply is waited for.
    std::optional<unsigned> overdue;
    bool* held = nullptr;    // the owner's: what the observer was told last
    bool abandoned = false;  // the program is ending: the probe under way gives up

    void Tell(bool nowHeld) { TellHeld(*held, nowHeld); }
};

// An open of the display under way on a thread of its own, shared with it: an open that the caller
// stopped waiting for, or left behind at the program's end, finishes into memory that is still
// there, and its connection is closed once nobody takes it.
struct X11Windows::Opening {
    UniqueFd done;  // an eventfd, readable once `finished`
    std::atomic<bool> finished{false};
    std::unique_ptr<Display> display;  // the caller's to take once `finished`; null when the open failed
};

// Polled rather than waited for in xcb, which would block the thread until the server answers. A
// reply left behind is discarded, so xcb drops it when it comes.
void* X11Windows::Display::AwaitRaw(unsigned sequence, xcb_generic_error_t** error) {
    if (error) {
        *error = nullptr;
    }
    if (overdue || abandoned) {
        xcb_discard_reply(connection, sequence);
        return nullptr;
    }
    xcb_flush(connection);
    const int fd = xcb_get_file_descriptor(connection);
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* failure = nullptr;
        if (xcb_poll_for_reply(connection, sequence, &reply, &failure) != 0) {
            if (error) {
                *error = failure;
            } else {
                std::free(failure);
            }
            return reply;
        }
        switch (CurrentProbeWait().Wait(fd, POLLIN, deadline)) {
            case WaitOutcome::Ready:
                break;
            case WaitOutcome::TimedOut:
                overdue = sequence;
                Tell(true);
                return nullptr;
            case WaitOutcome::Abandoned:
                abandoned = true;
                xcb_discard_reply(connection, sequence);
                return nullptr;
        }
    }
}

bool X11Windows::Display::Answering(Clock::time_point until) {
    if (!overdue) {
        return true;
    }
    const unsigned sequence = *overdue;
    overdue.reset();
    const Clock::time_point own = deadline;
    deadline = until;
    std::free(AwaitRaw(sequence, nullptr));
    deadline = own;
    if (!overdue && !abandoned) {
        Tell(false);
    }
    return !overdue && !abandoned;
}

// Blocks until the server has answered: it runs on a thread of its own (see AwaitOpen).
std::unique_ptr<X11Windows::Display> X11Windows::Display::Open(const std::string& name) {
    int screenNumber = 0;
    // Even a failed connection is freed by xcb_disconnect.
    auto display = std::make_unique<Display>(xcb_connect(name.c_str(), &screenNumber));
    xcb_connection_t* c = display->connection;
    if (xcb_connection_has_error(c)) {
        return nullptr;
    }
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        return nullptr;
    }
    display->root = screens.data->root;
    display->idMask = setup->resource_id_mask;
    // Toolkits name the machine with gethostname() or uname(); the two agree on most systems.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
        display->localNames.emplace_back(host);
    }
    if (utsname names{}; uname(&names) == 0 && names.nodename[0] != '\0') {
        display->localNames.emplace_back(names.nodename);
    }

    xcb_prefetch_extension_data(c, &xcb_res_id);
    struct Wanted {
        const char* name;
        xcb_atom_t* atom;
        xcb_intern_atom_cookie_t cookie;
    };
    Wanted atoms[] = {
        {"WM_STATE", &display->wmState, {}},
        {"WM_PROTOCOLS", &display->wmProtocols, {}},
        {"_NET_WM_PING", &display->netWmPing, {}},
        {"_NET_WM_PID", &display->netWmPid, {}},
        {"_NET_CLIENT_LIST_STACKING", &display->netClientListStacking, {}},
        {"_NET_SUPPORTING_WM_CHECK", &display->netSupportingWmCheck, {}},
    };
    for (Wanted& wanted : atoms) {
        wanted.cookie =
            xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::char_traits<char>::length(wanted.name)), wanted.name);
    }
    const xcb_query_extension_reply_t* resources = xcb_get_extension_data(c, &xcb_res_id);
    if (resources && resources->present) {
        const Reply<xcb_res_query_version_reply_t> version(
            xcb_res_query_version_reply(c, xcb_res_query_version(c, 1, 2), nullptr));
        display->hasClientPids =
            version && (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
    }
    bool interned = true;
    for (Wanted& wanted : atoms) {
        const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, wanted.cookie, nullptr));
        interned = interned && reply;
        *wanted.atom = reply ? reply->atom : XCB_NONE;
    }
    return interned ? std::move(display) : nullptr;
}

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

void SetDisplayHeldObserver(std::function<void(bool held)> observer) {
    g_heldObserver = std::move(observer);
}

X11Windows::X11Windows() = default;
X11Windows::~X11Windows() = default;

// Throws ProbeAbandoned when the program ends while the connection opens.
X11Windows::Display* X11Windows::Connect(std::uint32_t& error) {
    if (display_ && !display_->Alive()) {
        display_.reset();
        lastFound_.clear();
    }
    if (!display_) {
        display_ = AwaitOpen(error);
    }
    return display_.get();
}

// Opening reads the server's setup and asks for the extension and the atoms, each a wait in xcb
// that no deadline bounds; a server held by a client that hangs in its grab answers none of them.
// So the open runs on a thread of its own, awaited no longer than a search. One that takes longer
// stays under way, counted as the server not answering, and a later call takes what it gave once it
// has finished (without waiting for it again, as a search does not wait again for an overdue reply)
// rather than start another.
std::unique_ptr<X11Windows::Display> X11Windows::AwaitOpen(std::uint32_t& error) {
    Clock::time_point deadline = Clock::now();
    if (!opening_) {
        // Read here: the environment is not the worker's to read while this thread may change it.
        const char* name = std::getenv("DISPLAY");
        if (!name || *name == '\0') {
            error = ENOTCONN;
            return nullptr;
        }
        auto opening = std::make_shared<Opening>();
        opening->done.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!opening->done) {
            error = static_cast<std::uint32_t>(errno);
            return nullptr;
        }
        try {
            std::thread([opening, name = std::string(name)] {
                try {
                    opening->display = Display::Open(name);
                } catch (const std::bad_alloc&) {
                    // A failed open.
                }
                opening->finished.store(true, std::memory_order_release);
                const std::uint64_t one = 1;
                [[maybe_unused]] const ssize_t signalled = write(opening->done.get(), &one, sizeof one);
            }).detach();
        } catch (const std::system_error& failure) {
            error = static_cast<std::uint32_t>(failure.code().value());
            return nullptr;
        }
        opening_ = std::move(opening);
        deadline += kSearchLimit;
    }
    // A descriptor the wait could not watch is reported ready too: only the flag tells.
    while (!opening_->finished.load(std::memory_order_acquire)) {
        switch (CurrentProbeWait().Wait(opening_->done.get(), POLLIN, deadline)) {
            case WaitOutcome::Ready:
                break;
            case WaitOutcome::TimedOut:
                TellHeld(held_, true);
                error = kErrorTimeout;
                return nullptr;
            case WaitOutcome::Abandoned:
                throw ProbeAbandoned();
        }
    }
    std::unique_ptr<Display> display = std::move(opening_->display);
    opening_.reset();
    // Even a refusal is an answer: the server is no longer held.
    TellHeld(held_, false);
    if (!display) {
        error = ENOTCONN;
        return nullptr;
    }
    display->held = &held_;
    return display;
}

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
