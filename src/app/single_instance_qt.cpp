#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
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

// The socket on which the claim's holder hears of later starts; false when the path does not fit.
bool SocketAddress(const std::wstring& name, sockaddr_un& address, std::string& path) {
    const std::string folder = ClaimFolder();
    if (folder.empty()) {
        return false;
    }
    path = folder + "/" + ToUtf8(name) + ".socket";
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Hears of later starts on the claim's socket and brings the window forward at each: restored,
// shown, raised and activated. A child of the window, so that it goes with it.
class ForwardListener final : public QObject {
  public:
    ForwardListener(QWidget& window, int socket, std::string path)
        : QObject(&window), socket_(socket), path_(std::move(path)), notifier_(socket, QSocketNotifier::Read) {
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
    ~ForwardListener() override {
        unlink(path_.c_str());
        close(socket_);
    }

  private:
    int socket_;
    std::string path_;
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

// Only the holder of the claim listens. A socket file left by a holder that crashed is stale: the
// lock says nobody listens on it.
void InstanceClaim::MarkWindow(std::uintptr_t window) {
    if (window_ != 0) {
        if (QWidget* marked = QWidget::find(static_cast<WId>(window_))) {
            delete marked->findChild<ForwardListener*>(QString(), Qt::FindDirectChildrenOnly);
        }
    }
    window_ = 0;
    QWidget* widget = window != 0 ? QWidget::find(static_cast<WId>(window)) : nullptr;
    sockaddr_un address{};
    std::string path;
    if (widget == nullptr || object_ == 0 || !SocketAddress(name_, address, path)) {
        return;
    }
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listening < 0) {
        return;
    }
    unlink(path.c_str());
    if (bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listening, 4) != 0) {
        close(listening);
        return;
    }
    new ForwardListener(*widget, listening, path);
    window_ = window;
}

bool BringMarkedWindowForward(const std::wstring& name) {
    sockaddr_un address{};
    std::string path;
    if (!SocketAddress(name, address, path)) {
        return false;
    }
    const int knock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (knock < 0) {
        return false;
    }
    const bool heard = connect(knock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(knock);
    return heard;
}

}  // namespace brisal
