// bare_watch_cycle: the system calls of brisal's watch cycle and nothing else, for scripts/bench.sh
// to set brisal's own on-CPU time beside.
//
//   bare_watch_cycle NAME CYCLES GAP_MS
//
// Each cycle walks /proc (readdir, readlink of each exe, the command line where that is refused),
// sorts the names as brisal orders them (the user's collation with case ignored, one key per name),
// and for the first three whose name holds NAME searches the top-level windows once, as brisal does
// (see Clients), then the owners of them all through the X Resource extension and the WM_PROTOCOLS
// of those three processes' windows. For each of the three it opens a pidfd to see that the process
// can be reached and closes it, opens the one held while probing, asks the server once more who
// owns the window (it may have gone and its number passed on), pings it and waits for the answer. Then it sleeps
// GAP_MS, as brisal waits between cycles. It prints
// "<cycles> <on-CPU nanoseconds of the cycles>" and exits 0, or 1 when a cycle found no window or
// got no answer.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace {

struct Entry {
    std::string name;
    std::wstring key;
    std::uint32_t pid;
};

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
}

std::vector<Entry> WalkProc() {
    std::vector<Entry> entries;
    DIR* proc = opendir("/proc");
    if (!proc) {
        return entries;
    }
    const int procFd = dirfd(proc);
    char path[sizeof(dirent::d_name) + 8];
    char link[PATH_MAX];
    while (const dirent* item = readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(item->d_name[0]))) {
            continue;
        }
        std::snprintf(path, sizeof path, "%s/exe", item->d_name);
        ssize_t length = readlinkat(procFd, path, link, sizeof link);
        if (length < 0 && (errno == EACCES || errno == EPERM)) {
            // A process whose executable is not ours to see is named by its command line.
            std::snprintf(path, sizeof path, "%s/cmdline", item->d_name);
            const int cmdline = openat(procFd, path, O_RDONLY | O_CLOEXEC);
            length = cmdline >= 0 ? read(cmdline, link, sizeof link) : -1;
            if (cmdline >= 0) {
                close(cmdline);
            }
            length = length > 0 ? static_cast<ssize_t>(strnlen(link, static_cast<std::size_t>(length))) : length;
        }
        if (length <= 0) {
            continue;
        }
        const std::string_view exe(link, static_cast<std::size_t>(length));
        entries.push_back({std::string(exe.substr(exe.find_last_of('/') + 1)),
                           {},
                           static_cast<std::uint32_t>(std::strtoul(item->d_name, nullptr, 10))});
    }
    closedir(proc);
    return entries;
}

// The user's collation with case ignored: each name folded and turned into its collation key once.
void Sort(std::vector<Entry>& entries) {
    std::wstring wide;
    for (Entry& entry : entries) {
        wide.resize(entry.name.size() + 1);
        const std::size_t length = std::mbstowcs(wide.data(), entry.name.c_str(), wide.size());
        wide.resize(length == static_cast<std::size_t>(-1) ? 0 : length);
        for (wchar_t& c : wide) {
            c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        }
        entry.key.resize(std::wcsxfrm(nullptr, wide.c_str(), 0) + 1);
        entry.key.resize(std::wcsxfrm(entry.key.data(), wide.c_str(), entry.key.size()));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
}

struct Display {
    xcb_connection_t* c;
    xcb_window_t root;
    std::uint32_t idMask;
    xcb_atom_t wmState, wmProtocols, netWmPing, netSupportingWmCheck, netClientListStacking;
};

xcb_get_property_cookie_t AskProperty(const Display& d, xcb_window_t window, xcb_atom_t property) {
    return xcb_get_property(d.c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 16);
}

// Whether the property asked for is there, as 32-bit values.
std::vector<std::uint32_t> Values32(const Display& d, xcb_get_property_cookie_t cookie) {
    std::vector<std::uint32_t> values;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(d.c, cookie, nullptr);
    if (reply && reply->type != XCB_ATOM_NONE && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}
bool Has32(const Display& d, xcb_get_property_cookie_t cookie) {
    return !Values32(d, cookie).empty();
}

// Discards what came unasked, as brisal does before each use of its connection.
void Drain(const Display& d) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(d.c)) {
        std::free(event);
    }
}

// The top-level client windows as brisal finds them: the root's children asked for together with
// the window manager's check window and list; without a manager that answers for itself, the
// children that carry WM_STATE, else the first window below each that carries it, level by level
// (each level's trees, then their children's WM_STATE), else a mapped child that is not
// override-redirect.
std::vector<xcb_window_t> Clients(const Display& d) {
    std::vector<xcb_window_t> clients;
    const xcb_query_tree_cookie_t rootTree = xcb_query_tree(d.c, d.root);
    const xcb_get_property_cookie_t check = AskProperty(d, d.root, d.netSupportingWmCheck);
    const xcb_get_property_cookie_t list = AskProperty(d, d.root, d.netClientListStacking);
    const std::vector<std::uint32_t> checkWindow = Values32(d, check);
    const std::vector<std::uint32_t> managed = Values32(d, list);
    if (checkWindow.size() == 1 && !managed.empty() &&
        Values32(d, AskProperty(d, checkWindow.front(), d.netSupportingWmCheck)) == checkWindow) {
        xcb_discard_reply(d.c, rootTree.sequence);
        return {managed.rbegin(), managed.rend()};
    }
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(d.c, rootTree, nullptr);
    if (!tree) {
        return clients;
    }
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    std::vector<xcb_get_property_cookie_t> states;
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    for (int i = count - 1; i >= 0; --i) {
        states.push_back(AskProperty(d, children[i], d.wmState));
        attributes.push_back(xcb_get_window_attributes(d.c, children[i]));
    }
    struct Slot {
        xcb_window_t child;
        bool plain;
        bool found;
        std::vector<xcb_window_t> level;
    };
    std::vector<Slot> slots;
    for (int k = 0; k < count; ++k) {
        const xcb_window_t window = children[count - 1 - k];
        xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(d.c, attributes[k], nullptr);
        if (Has32(d, states[k])) {
            clients.push_back(window);
        } else {
            slots.push_back({window,
                             a && !a->override_redirect && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT &&
                                 a->map_state != XCB_MAP_STATE_UNMAPPED,
                             false,
                             {window}});
        }
        std::free(a);
    }
    for (;;) {
        std::vector<std::vector<xcb_query_tree_cookie_t>> trees(slots.size());
        bool searching = false;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            for (const xcb_window_t window : slots[i].level) {
                trees[i].push_back(xcb_query_tree(d.c, window));
                searching = true;
            }
        }
        if (!searching) {
            break;
        }
        std::vector<std::vector<xcb_get_property_cookie_t>> levelStates(slots.size());
        for (std::size_t i = 0; i < slots.size(); ++i) {
            std::vector<xcb_window_t> next;
            for (const xcb_query_tree_cookie_t cookie : trees[i]) {
                xcb_query_tree_reply_t* inner = xcb_query_tree_reply(d.c, cookie, nullptr);
                if (inner) {
                    const xcb_window_t* first = xcb_query_tree_children(inner);
                    for (int k = xcb_query_tree_children_length(inner) - 1; k >= 0; --k) {
                        next.push_back(first[k]);
                    }
                }
                std::free(inner);
            }
            for (const xcb_window_t window : next) {
                levelStates[i].push_back(AskProperty(d, window, d.wmState));
            }
            slots[i].level = std::move(next);
        }
        for (std::size_t i = 0; i < slots.size(); ++i) {
            for (std::size_t k = 0; k < levelStates[i].size(); ++k) {
                if (slots[i].found) {
                    xcb_discard_reply(d.c, levelStates[i][k].sequence);
                } else if (Has32(d, levelStates[i][k])) {
                    clients.push_back(slots[i].level[k]);
                    slots[i].found = true;
                }
            }
            if (slots[i].found) {
                slots[i].level.clear();
            }
        }
    }
    for (const Slot& slot : slots) {
        if (!slot.found && slot.plain) {
            clients.push_back(slot.child);
        }
    }
    std::free(tree);
    return clients;
}

// The window of each of `processes` among the clients that lists _NET_WM_PING, or none: the owners
// of all clients in one request, then the protocols of those processes' windows together.
std::vector<xcb_window_t> FindWindows(const Display& d, const std::vector<std::uint32_t>& processes) {
    Drain(d);
    const std::vector<xcb_window_t> clients = Clients(d);
    std::vector<xcb_res_client_id_spec_t> asked;
    for (const xcb_window_t window : clients) {
        asked.push_back({window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID});
    }
    xcb_res_query_client_ids_reply_t* reply = xcb_res_query_client_ids_reply(
        d.c, xcb_res_query_client_ids(d.c, static_cast<std::uint32_t>(asked.size()), asked.data()), nullptr);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pids;  // client base, process
    if (reply) {
        for (auto id = xcb_res_query_client_ids_ids_iterator(reply); id.rem > 0; xcb_res_client_id_value_next(&id)) {
            if (xcb_res_client_id_value_value_length(id.data) == 1) {
                pids.emplace_back(id.data->spec.client & ~d.idMask, *xcb_res_client_id_value_value(id.data));
            }
        }
        std::free(reply);
    }
    struct Candidate {
        xcb_window_t window;
        std::uint32_t process;
        xcb_get_property_cookie_t protocols;
    };
    std::vector<Candidate> candidates;
    for (const xcb_window_t window : clients) {
        for (const auto& [client, process] : pids) {
            if (client == (window & ~d.idMask) &&
                std::find(processes.begin(), processes.end(), process) != processes.end()) {
                candidates.push_back({window, process, AskProperty(d, window, d.wmProtocols)});
            }
        }
    }
    std::vector<xcb_window_t> found(processes.size(), XCB_NONE);
    for (const Candidate& candidate : candidates) {
        xcb_get_property_reply_t* protocols = xcb_get_property_reply(d.c, candidate.protocols, nullptr);
        if (protocols && protocols->format == 32) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(protocols));
            const int length = xcb_get_property_value_length(protocols) / 4;
            if (std::find(atoms, atoms + length, d.netWmPing) != atoms + length) {
                for (std::size_t i = 0; i < processes.size(); ++i) {
                    if (processes[i] == candidate.process && found[i] == XCB_NONE) {
                        found[i] = candidate.window;
                    }
                }
            }
        }
        std::free(protocols);
    }
    return found;
}

// The process that owns the window now, asked with its attributes as brisal asks.
std::uint32_t OwnerOf(const Display& d, xcb_window_t window) {
    Drain(d);
    const xcb_get_window_attributes_cookie_t exists = xcb_get_window_attributes(d.c, window);
    xcb_res_client_id_spec_t asked{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    xcb_res_query_client_ids_reply_t* reply =
        xcb_res_query_client_ids_reply(d.c, xcb_res_query_client_ids(d.c, 1, &asked), nullptr);
    std::uint32_t owner = 0;
    if (reply) {
        for (auto id = xcb_res_query_client_ids_ids_iterator(reply); id.rem > 0; xcb_res_client_id_value_next(&id)) {
            if (xcb_res_client_id_value_value_length(id.data) == 1) {
                owner = *xcb_res_client_id_value_value(id.data);
            }
        }
        std::free(reply);
    }
    std::free(xcb_get_window_attributes_reply(d.c, exists, nullptr));
    return owner;
}

bool Ping(const Display& d, xcb_window_t window, std::uint32_t timestamp) {
    Drain(d);
    std::free(xcb_get_property_reply(
        d.c, xcb_get_property(d.c, 0, window, d.wmProtocols, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 16), nullptr));
    const std::uint32_t listen = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(d.c, d.root, XCB_CW_EVENT_MASK, &listen);
    xcb_client_message_event_t ping{};
    ping.response_type = XCB_CLIENT_MESSAGE;
    ping.format = 32;
    ping.window = window;
    ping.type = d.wmProtocols;
    ping.data.data32[0] = d.netWmPing;
    ping.data.data32[1] = timestamp;
    ping.data.data32[2] = window;
    xcb_send_event(d.c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ping));
    xcb_flush(d.c);
    bool answered = false;
    pollfd wait{xcb_get_file_descriptor(d.c), POLLIN, 0};
    while (!answered) {
        xcb_generic_event_t* event = xcb_poll_for_event(d.c);
        if (!event) {
            if (xcb_connection_has_error(d.c) || poll(&wait, 1, 15'000) <= 0) {
                break;
            }
            continue;
        }
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        answered = (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && message->data.data32[1] == timestamp;
        std::free(event);
    }
    const std::uint32_t quiet = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(d.c, d.root, XCB_CW_EVENT_MASK, &quiet);
    xcb_flush(d.c);
    return answered;
}

long long OnCpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bare_watch_cycle NAME CYCLES GAP_MS\n");
        return 2;
    }
    std::setlocale(LC_ALL, "");
    const std::string name = argv[1];
    const int cycles = std::atoi(argv[2]);
    const long gapMs = std::atol(argv[3]);
    int screen = 0;
    Display d{xcb_connect(nullptr, &screen), 0, 0, 0, 0, 0, 0, 0};
    if (xcb_connection_has_error(d.c)) {
        std::fprintf(stderr, "bare_watch_cycle: no X server\n");
        return 1;
    }
    const xcb_setup_t* setup = xcb_get_setup(d.c);
    d.root = xcb_setup_roots_iterator(setup).data->root;
    d.idMask = setup->resource_id_mask;
    d.wmState = Atom(d.c, "WM_STATE");
    d.wmProtocols = Atom(d.c, "WM_PROTOCOLS");
    d.netWmPing = Atom(d.c, "_NET_WM_PING");
    d.netSupportingWmCheck = Atom(d.c, "_NET_SUPPORTING_WM_CHECK");
    d.netClientListStacking = Atom(d.c, "_NET_CLIENT_LIST_STACKING");
    std::free(xcb_res_query_version_reply(d.c, xcb_res_query_version(d.c, 1, 2), nullptr));

    int failures = 0;
    const long long start = OnCpuNanoseconds();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        std::vector<Entry> entries = WalkProc();
        Sort(entries);
        std::vector<std::uint32_t> matches;
        for (const Entry& entry : entries) {
            if (matches.size() < 3 && entry.name.find(name) != std::string::npos) {
                matches.push_back(entry.pid);
            }
        }
        const std::vector<xcb_window_t> windows =
            matches.empty() ? std::vector<xcb_window_t>() : FindWindows(d, matches);
        for (std::size_t i = 0; i < matches.size(); ++i) {
            const std::uint32_t pid = matches[i];
            const xcb_window_t window = windows[i];
            const int reached = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
            if (reached >= 0) {
                close(reached);
            }
            const int held = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
            if (window == XCB_NONE || OwnerOf(d, window) != pid ||
                !Ping(d, window, static_cast<std::uint32_t>(cycle + 1))) {
                ++failures;
            }
            if (held >= 0) {
                close(held);
            }
        }
        if (matches.empty()) {
            ++failures;
        }
        const timespec gap{gapMs / 1000, (gapMs % 1000) * 1'000'000};
        nanosleep(&gap, nullptr);
    }
    const long long spent = OnCpuNanoseconds() - start;
    xcb_disconnect(d.c);
    std::printf("%d %lld\n", cycles, spent);
    return failures == 0 ? 0 : 1;
}
