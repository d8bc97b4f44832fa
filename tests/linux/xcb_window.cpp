// XcbWindow: a bare X11 top-level window for the Linux tests, on the display that DISPLAY names.
//
//   XcbWindow [--no-ping] [--silent] [--leader] [--pid-property N] [--client-machine NAME] [--framed N]
//             [--grab-on-signal] [--stuck]
//
// Maps one window that lists WM_DELETE_WINDOW and _NET_WM_PING in WM_PROTOCOLS, answers pings as
// toolkits do, and prints "<window> <leader>" (decimal ids, leader 0 when none) once the server has
// its requests. --no-ping leaves _NET_WM_PING out and then behaves as some terminals do: any
// WM_PROTOCOLS message ends it with exit code 3. --silent never answers a ping, as a frozen program
// does, and prints "ping <ms>" as each arrives (CLOCK_MONOTONIC, so a watcher knows when it was
// probed). --leader also creates an unmapped leader window,
// above the other, that answers pings too (as some toolkits keep one). --pid-property names process
// N in _NET_WM_PID instead of its own. Its WM_CLIENT_MACHINE is this machine's host name, as
// toolkits set it, or the NAME given. --framed puts the window N levels below frames of its own,
// with WM_STATE on it, as a window manager that reparents N times would. --grab-on-signal grabs the
// server at SIGUSR1 and hangs holding the grab, as a program stopped inside a menu's grab does: the
// server then serves no other client until it ends. --stuck, once the window shows, leaves its only
// thread waiting in the kernel where no signal but SIGKILL reaches it (a vfork whose child never
// goes on), as a program stuck on a dead network file system is: it answers nothing, and a tracer
// that attaches to it waits until it ends. A close request ends it, but for --stuck.

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
}

}  // namespace

int main(int argc, char** argv) {
    bool ping = true;
    bool leader = false;
    bool silent = false;
    bool grabOnSignal = false;
    bool stuck = false;
    int frames = 0;
    char machine[256] = {};
    gethostname(machine, sizeof machine - 1);
    auto pid = static_cast<std::uint32_t>(getpid());
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--no-ping") {
            ping = false;
        } else if (option == "--silent") {
            silent = true;
        } else if (option == "--grab-on-signal") {
            grabOnSignal = true;
        } else if (option == "--stuck") {
            stuck = true;
        } else if (option == "--leader") {
            leader = true;
        } else if (option == "--pid-property" && i + 1 < argc) {
            pid = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (option == "--client-machine" && i + 1 < argc) {
            std::snprintf(machine, sizeof machine, "%s", argv[++i]);
        } else if (option == "--framed" && i + 1 < argc) {
            frames = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "XcbWindow: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    sigset_t grabSignal;
    sigemptyset(&grabSignal);
    sigaddset(&grabSignal, SIGUSR1);
    int grabFd = -1;
    if (grabOnSignal) {
        sigprocmask(SIG_BLOCK, &grabSignal, nullptr);
        grabFd = signalfd(-1, &grabSignal, SFD_CLOEXEC);
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "XcbWindow: no X server\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t wmProtocols = Atom(c, "WM_PROTOCOLS");
    const xcb_atom_t wmDelete = Atom(c, "WM_DELETE_WINDOW");
    const xcb_atom_t netWmPing = Atom(c, "_NET_WM_PING");
    const xcb_atom_t netWmPid = Atom(c, "_NET_WM_PID");
    const xcb_atom_t wmState = Atom(c, "WM_STATE");

    xcb_window_t parent = screen->root;
    for (int level = 0; level < frames; ++level) {
        const xcb_window_t frame = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, frame, parent, level == 0 ? 40 : 2, level == 0 ? 40 : 2, 260, 180, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(c, frame);
        parent = frame;
    }
    const auto create = [&](bool listsPing, xcb_window_t under) {
        const xcb_window_t window = xcb_generate_id(c);
        const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, under, 40, 40, 240, 160, 1, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        const xcb_atom_t protocols[] = {wmDelete, netWmPing};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, wmProtocols, XCB_ATOM_ATOM, 32, listsPing ? 2 : 1,
                            protocols);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, netWmPid, XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(std::strlen(machine)), machine);
        const char title[] = "XcbWindow";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof(title) - 1,
                            title);
        return window;
    };
    const xcb_window_t window = create(ping, parent);
    if (frames > 0) {
        const std::uint32_t normal[] = {1, XCB_NONE};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, wmState, wmState, 32, 2, normal);
    }
    xcb_map_window(c, window);
    const xcb_window_t leaderWindow = leader ? create(true, screen->root) : XCB_NONE;
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::printf("%u %u\n", window, leaderWindow);
    std::fflush(stdout);
    if (stuck) {
        // The parent waits for its child killably: a stop, or a tracer's attach, never takes
        // effect. The child, sharing its memory, only makes system calls, and ends with it.
        if (vfork() == 0) {
            syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
            for (;;) {
                syscall(SYS_pause);
            }
        }
        return 4;
    }

    pollfd waits[] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {grabFd, POLLIN, 0}};
    for (;;) {
        xcb_generic_event_t* event = xcb_poll_for_event(c);
        if (!event) {
            if (xcb_connection_has_error(c)) {
                return 1;
            }
            if (poll(waits, grabFd >= 0 ? 2 : 1, -1) > 0 && grabFd >= 0 && (waits[1].revents & POLLIN) != 0) {
                xcb_grab_server(c);
                std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
                std::printf("grabbed\n");
                std::fflush(stdout);
                for (;;) {
                    pause();
                }
            }
            continue;
        }
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            if (message->type == wmProtocols && !ping && message->window == window) {
                return 3;
            }
            if (message->type == wmProtocols && message->data.data32[0] == wmDelete) {
                return 0;
            }
            if (silent && message->type == wmProtocols && message->data.data32[0] == netWmPing) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                std::printf("ping %lld\n", static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000);
                std::fflush(stdout);
            } else if (message->type == wmProtocols && message->data.data32[0] == netWmPing &&
                       message->window != screen->root) {
                message->window = screen->root;
                xcb_send_event(c, 0, screen->root,
                               XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                               reinterpret_cast<const char*>(message));
                xcb_flush(c);
            }
        }
        std::free(event);
    }
}
