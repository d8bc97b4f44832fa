#pragma once

// The X connection of the X11 half of the process seam, shared by the files of that half: how it
// opens (on a thread of its own), how each reply is awaited against a deadline, and what a server
// held by a client that hangs in its grab does to the waits.

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "probe/x11_windows_linux.h"
#include "util/unique_fd_linux.h"

namespace brisal {

// xcb hands over replies and events in memory from malloc.
struct FreeDeleter {
    void operator()(void* memory) const noexcept { std::free(memory); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// How long the search and the owner check wait for the server. It answers them in a millisecond or
// two; one that takes longer is most likely grabbed by a client that hangs.
inline constexpr std::chrono::milliseconds kSearchLimit{2000};

// Tells the held observer of a change: `told` is what it was told last.
void TellHeld(bool& told, bool held);

// Enough of any property read here, in 32-bit units.
inline constexpr std::uint32_t kPropertyLongs = 1u << 16;

// A top-level client window, as the search finds it.
struct Client;

// One connection to the X server, with the deadline that every wait on it keeps and what it
// learnt when it opened; its waits are here, what it asks of windows in x11_windows_linux.cpp.
struct X11Windows::Display {
    using Clock = std::chrono::steady_clock;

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

    // Asking windows, in x11_windows_linux.cpp: the search for top-level clients and their owners,
    // and the ping.
    std::vector<Client> TopLevelClients();
    std::optional<std::vector<Client>> ManagedClients();
    std::vector<Client> TreeClients(xcb_query_tree_cookie_t rootTree);
    std::vector<std::uint32_t> Owners(std::span<const xcb_window_t> windows);
    bool Probe(xcb_window_t window, unsigned limitMs, std::uint32_t& error);
    bool WaitForAnswer(xcb_window_t window, std::uint32_t timestamp, unsigned sent, std::uint32_t& error);
    std::uint32_t FreshTimestamp();
};

// An open of the display under way on a thread of its own, shared with it: an open that the caller
// stopped waiting for, or left behind at the program's end, finishes into memory that is still
// there, and its connection is closed once nobody takes it.
struct X11Windows::Opening {
    UniqueFd done;  // an eventfd, readable once `finished`
    std::atomic<bool> finished{false};
    std::unique_ptr<Display> display;  // the caller's to take once `finished`; null when the open failed
};

}  // namespace brisal
