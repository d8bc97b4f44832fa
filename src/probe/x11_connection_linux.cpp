#include "probe/x11_connection_linux.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "probe/probe_wait_linux.h"
#include "util/system_errors.h"
#include "util/unique_fd_linux.h"

namespace brisal {
namespace {

using Clock = std::chrono::steady_clock;

std::function<void(bool)> g_heldObserver;

}  // namespace

// The observer hears of changes only.
void TellHeld(bool& told, bool held) {
    if (told != held) {
        told = held;
        if (g_heldObserver) {
            g_heldObserver(held);
        }
    }
}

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

void SetDisplayHeldObserver(std::function<void(bool held)> observer) {
    g_heldObserver = std::move(observer);
}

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

}  // namespace brisal
