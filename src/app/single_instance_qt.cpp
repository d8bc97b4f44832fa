#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace brisal {
namespace {

// Where the claims live: the user's runtime folder, which only the user may enter; else a folder of
// the user's own under /tmp. Empty when neither can be had.
std::string ClaimFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        struct stat status {};
        if (stat(runtime, &status) == 0 && S_ISDIR(status.st_mode)) {
            return runtime;
        }
    }
    const std::string folder = "/tmp/brisal-" + std::to_string(getuid());
    mkdir(folder.c_str(), 0700);
    struct stat status {};
    if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != getuid()) {
        return {};
    }
    return folder;
}

// The socket on which the claim's holder hears of later starts: in the abstract namespace, so that
// no file is left behind and no path is too long for a socket, named after the user, the claim
// folder and the claim.
sockaddr_un SocketAddress(const std::string& folder, const std::wstring& name) {
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (const char c : folder) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ULL;
    }
    const std::string text = "brisal/" + std::to_string(getuid()) + "/" + std::to_string(hash) + "/" + ToUtf8(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, text.data(), std::min(text.size(), sizeof address.sun_path - 1));
    return address;
}

socklen_t AddressLength(const sockaddr_un& address) {
    const std::size_t used = 1 + strnlen(address.sun_path + 1, sizeof address.sun_path - 1);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + used);
}

// Hears of later starts on the claim's socket and brings the window forward at each: restored,
// shown, raised and activated. A child of the window, so that it goes with it.
class ForwardListener final : public QObject {
  public:
    ForwardListener(QWidget& window, int socket)
        : QObject(&window), socket_(socket), notifier_(socket, QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, this, [this, &window] {
            const int knock = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
            if (knock >= 0) {
                close(knock);
            }
            window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
            window.show();
            window.raise();
            window.activateWindow();
        });
    }
    ~ForwardListener() override { close(socket_); }

  private:
    int socket_;
    QSocketNotifier notifier_;
};

}  // namespace

// A lock on a file in the claim folder: the system drops it when the process ends, however it ends,
// and no program that Brisal starts inherits it. A claim that can neither be granted nor refused
// counts as granted: a watchdog that runs twice is better than none.
InstanceClaim::InstanceClaim(const std::wstring& name) : name_(name) {
    const std::string folder = ClaimFolder();
    if (folder.empty()) {
        return;
    }
    const std::string path = folder + "/" + ToUtf8(name_) + ".lock";
    const int lock = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) {
        return;
    }
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
        heldElsewhere_ = errno == EWOULDBLOCK;
        close(lock);
        return;
    }
    object_ = static_cast<std::uintptr_t>(lock) + 1;
}

InstanceClaim::~InstanceClaim() {
    MarkWindow(0);
    if (object_ != 0) {
        close(static_cast<int>(object_ - 1));
    }
}

// Only the holder of the claim listens.
void InstanceClaim::MarkWindow(std::uintptr_t window) {
    if (window_ != 0) {
        if (QWidget* marked = QWidget::find(static_cast<WId>(window_))) {
            // Found by its class, which qobject_cast cannot tell without a meta-object of its own.
            for (QObject* child : marked->children()) {
                if (dynamic_cast<ForwardListener*>(child) != nullptr) {
                    delete child;
                    break;
                }
            }
        }
    }
    window_ = 0;
    QWidget* widget = window != 0 ? QWidget::find(static_cast<WId>(window)) : nullptr;
    const std::string folder = ClaimFolder();
    if (widget == nullptr || object_ == 0 || folder.empty()) {
        return;
    }
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listening < 0) {
        return;
    }
    const sockaddr_un address = SocketAddress(folder, name_);
    if (bind(listening, reinterpret_cast<const sockaddr*>(&address), AddressLength(address)) != 0 ||
        listen(listening, 4) != 0) {
        close(listening);
        return;
    }
    new ForwardListener(*widget, listening);
    window_ = window;
}

bool BringMarkedWindowForward(const std::wstring& name) {
    const std::string folder = ClaimFolder();
    if (folder.empty()) {
        return false;
    }
    const sockaddr_un address = SocketAddress(folder, name);
    const int knock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (knock < 0) {
        return false;
    }
    const bool heard = connect(knock, reinterpret_cast<const sockaddr*>(&address), AddressLength(address)) == 0;
    close(knock);
    return heard;
}

}  // namespace brisal
