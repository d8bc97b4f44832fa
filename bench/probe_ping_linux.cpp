// How fast brisal's window answers while brisal waits for a probe: prints the answer times of the
// pings sent while a probe of a window that never answers was waiting, and the slowest of them (the
// figure the desktop judges by; aim: at most 100 ms).
//
//   probe_ping WINDOW PROBES PROBE_MS SECONDS
//
// WINDOW is brisal's window (decimal), PROBES the output of the e2e silent window ("ping <ms>" as
// each probe reaches it, CLOCK_MONOTONIC), PROBE_MS the probe's length; it pings for SECONDS.

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

std::vector<std::int64_t> Probes(const char* path) {
    std::vector<std::int64_t> times;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("ping ", 0) == 0) {
            times.push_back(std::stoll(line.substr(5)));
        }
    }
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: probe_ping WINDOW PROBES PROBE_MS SECONDS\n");
        return 2;
    }
    const auto window = static_cast<xcb_window_t>(std::strtoul(argv[1], nullptr, 10));
    const std::int64_t probeMs = std::atoll(argv[3]);
    const auto until = Clock::now() + std::chrono::seconds(std::atoi(argv[4]));

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "probe_ping: no X server\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t protocols = Atom(connection, "WM_PROTOCOLS");
    const xcb_atom_t ping = Atom(connection, "_NET_WM_PING");
    // Answers go to the root window, for clients of one mask or the other (Qt's: structure).
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);

    struct Answer {
        std::int64_t sentAt;
        std::int64_t tookMs;  // -1: none within a second
    };
    std::vector<Answer> answers;
    for (std::uint32_t timestamp = 1; Clock::now() < until; ++timestamp) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = protocols;
        message.data.data32[0] = ping;
        message.data.data32[1] = timestamp;
        message.data.data32[2] = window;
        const std::int64_t sentAt = NowMs();
        xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
        xcb_flush(connection);
        std::int64_t took = -1;
        while (took < 0 && NowMs() - sentAt < 1000 && !xcb_connection_has_error(connection)) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                const auto* answer = reinterpret_cast<const xcb_client_message_event_t*>(event);
                if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && answer->type == protocols &&
                    answer->data.data32[0] == ping && answer->data.data32[1] == timestamp) {
                    took = NowMs() - sentAt;
                }
                std::free(event);
            }
            if (took < 0) {
                pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
                poll(&readable, 1, 50);
            }
        }
        answers.push_back({sentAt, took});
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    xcb_disconnect(connection);

    const std::vector<std::int64_t> probes = Probes(argv[2]);
    std::vector<std::int64_t> during;
    int unanswered = 0;
    for (const Answer& answer : answers) {
        const bool inProbe = std::any_of(probes.begin(), probes.end(), [&](std::int64_t probe) {
            return answer.sentAt >= probe && answer.sentAt < probe + probeMs;
        });
        if (inProbe) {
            if (answer.tookMs < 0) {
                ++unanswered;
            } else {
                during.push_back(answer.tookMs);
            }
        }
    }
    if (during.empty()) {
        std::fprintf(stderr, "probe_ping: no ping was answered while a probe waited\n");
        return 1;
    }
    std::sort(during.begin(), during.end());
    std::printf(
        "Pings while a probe of %lld ms waited: %zu, median %lld ms, 99th percentile %lld ms, slowest %lld ms, "
        "%d unanswered within 1 s (aim: slowest at most 100 ms)\n",
        static_cast<long long>(probeMs), during.size(), static_cast<long long>(during[during.size() / 2]),
        static_cast<long long>(during[during.size() * 99 / 100]), static_cast<long long>(during.back()), unanswered);
    return unanswered == 0 ? 0 : 1;
}
