#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace brisal::test {

// A bus that takes connections and never answers, as a hung bus daemon does: a client's connect
// succeeds and its first read waits for good. In a short folder of its own, since a socket's path
// has room for about 100 bytes and a test's folder may be longer.
class SilentBusSocket {
  public:
    SilentBusSocket() {
        if (mkdtemp(folder_) == nullptr) {
            return;
        }
        const std::string path = std::string(folder_) + "/bus";
        socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        if (socket_ >= 0 && bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            listen(socket_, 64) == 0) {
            address_ = "unix:path=" + path;
        }
    }
    SilentBusSocket(const SilentBusSocket&) = delete;
    SilentBusSocket& operator=(const SilentBusSocket&) = delete;
    ~SilentBusSocket() {
        if (socket_ >= 0) {
            close(socket_);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // The bus's address; empty when it could not be made.
    const std::string& Address() const { return address_; }

    // Whether a client has connected: its connection waits in the backlog, never taken.
    bool Contacted() const {
        pollfd pending{socket_, POLLIN, 0};
        return socket_ >= 0 && poll(&pending, 1, 0) == 1 && (pending.revents & POLLIN) != 0;
    }

  private:
    char folder_[23] = "/tmp/brisal-bus-XXXXXX";
    int socket_ = -1;
    std::string address_;
};

}  // namespace brisal::test
