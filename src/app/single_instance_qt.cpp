#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QByteArray>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "util/filename.h"
#include "util/unique_fd_linux.h"
#include "util/xdg_linux.h"

namespace brisal {
namespace {

// The most a second start tells the running copy: two activation tokens and their names.
constexpr qsizetype kKnockLimit = 8192;

// The folder at `path` when it is the user's alone: a real folder (no link to one), owned by the
// user, that no one else may enter. Checked on the open folder, which is then used by its
// descriptor, so that it cannot be swapped between the check and the use. `repair` takes group
// and others' rights away from a folder of the user's own.
UniqueFd OpenPrivateFolder(const std::string& path, bool repair) {
    UniqueFd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!folder || fstat(folder.get(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != getuid()) {
        return {};
    }
    if ((status.st_mode & 077) != 0 && !(repair && fchmod(folder.get(), 0700) == 0)) {
        return {};
    }
    return folder;
}

// Where the claims live: the user's runtime folder; without one, a folder in the user's own cache
// folder, which no other user can make first. It carries the machine's name, since a home folder
// may be shared by several machines, and a claim on one of them must not hold brisal back on
// another. No folder when neither is the user's alone.
UniqueFd ClaimFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        if (UniqueFd folder = OpenPrivateFolder(runtime, false)) {
            return folder;
        }
    }
    const std::string cache = XdgFolder("XDG_CACHE_HOME", ".cache");
    if (cache.empty()) {
        return {};
    }
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string folder = cache + "/Ostrand/runtime-" + host;
    if (!MakeFolders(folder, 0700)) {
        return {};
    }
    return OpenPrivateFolder(folder, true);
}

// A file of the claim folder by way of its descriptor: a socket's path may be too long otherwise,
// and the folder stays the one that was checked.
std::string PathIn(const UniqueFd& folder, const std::wstring& name, const char* extension) {
    return "/proc/self/fd/" + std::to_string(folder.get()) + "/" + ToUtf8(name) + extension;
}

bool SocketAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// What a later start tells: one "NAME=value" line for each activation token it was given.
QByteArray KnockText() {
    QByteArray text;
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        if (const char* value = std::getenv(name); value != nullptr && value[0] != '\0') {
            text += QByteArray(name) + '=' + QByteArray(value).replace('\n', ' ') + '\n';
        }
    }
    return text;
}

QByteArray KnockValue(const QByteArray& text, const QByteArray& name) {
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith(name + '=')) {
            return line.mid(name.size() + 1);
        }
    }
    return {};
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// The X11 half of a start's id (the startup notification of the launcher that started it): the
// window bears the id, so that the window manager takes the launch's time for the user's wish to
// see it; it asks to be activated at that time; and the launcher is told that the start is over,
// which ends its busy pointer. Qt has no public call for an id that comes after start-up.
void ActivateWithStartupId(QWidget& window, const QByteArray& id) {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) {
        return;
    }
    const auto target = static_cast<xcb_window_t>(window.winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, target, Atom(connection, "_NET_STARTUP_ID"),
                        Atom(connection, "UTF8_STRING"), 8, static_cast<std::uint32_t>(id.size()), id.constData());

    std::uint32_t time = XCB_CURRENT_TIME;
    if (const qsizetype at = id.lastIndexOf("_TIME"); at >= 0) {
        time = id.mid(at + 5).toUInt();
    }
    xcb_client_message_event_t activate{};
    activate.response_type = XCB_CLIENT_MESSAGE;
    activate.format = 32;
    activate.window = target;
    activate.type = Atom(connection, "_NET_ACTIVE_WINDOW");
    activate.data.data32[0] = 1;  // asked by the application
    activate.data.data32[1] = time;
    constexpr std::uint32_t kToManager = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_send_event(connection, 0, root, kToManager, reinterpret_cast<const char*>(&activate));

    // The message goes in pieces of 20 bytes, its closing zero included.
    const QByteArray message = "remove: ID=\"" + QByteArray(id).replace('\\', "\\\\").replace('"', "\\\"") + "\"";
    const xcb_atom_t begin = Atom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = Atom(connection, "_NET_STARTUP_INFO");
    for (qsizetype done = 0; done <= message.size(); done += 20) {
        xcb_client_message_event_t piece{};
        piece.response_type = XCB_CLIENT_MESSAGE;
        piece.format = 8;
        piece.window = target;
        piece.type = done == 0 ? begin : more;
        std::memcpy(piece.data.data8, message.constData() + done, std::min<qsizetype>(20, message.size() - done));
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&piece));
    }
    xcb_flush(connection);
}

// The desktop lets a window come forward when the start that asked for it brings the desktop's
// token: Qt's Wayland peer takes it from the environment as it activates a window; on X11 the
// start's id does the same (above). The token is used once: it is not left in the environment for
// the programs that brisal starts.
void BringForward(QWidget& window, const QByteArray& knock) {
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    const QByteArray token = KnockValue(knock, "XDG_ACTIVATION_TOKEN");
    if (!token.isEmpty()) {
        qputenv("XDG_ACTIVATION_TOKEN", token);
    }
    window.activateWindow();
    if (!token.isEmpty()) {
        qunsetenv("XDG_ACTIVATION_TOKEN");
    }
    if (const QByteArray id = KnockValue(knock, "DESKTOP_STARTUP_ID"); !id.isEmpty()) {
        ActivateWithStartupId(window, id);
    }
}

// One later start's message, read as it comes; the window comes forward when the start has said
// all (closed its end) or has said too much.
class Knock final : public QObject {
  public:
    Knock(QObject& parent, UniqueFd socket, QWidget& window)
        : QObject(&parent), socket_(std::move(socket)), notifier_(socket_.get(), QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, this, [this, &window] {
            char buffer[1024];
            const ssize_t got = read(socket_.get(), buffer, sizeof buffer);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                return;
            }
            if (got > 0) {
                text_.append(buffer, got);
                if (text_.size() < kKnockLimit) {
                    return;
                }
            }
            notifier_.setEnabled(false);
            BringForward(window, text_);
            deleteLater();
        });
    }

  private:
    UniqueFd socket_;
    QSocketNotifier notifier_;
    QByteArray text_;
};

// Hears of later starts on the claim's socket. A child of the window, so that it goes with it; the
// socket's file goes with it too. Only the user's own programs are heard: the folder lets no one
// else in, and each caller's user is checked as well.
class ForwardListener final : public QObject {
  public:
    ForwardListener(QWidget& window, UniqueFd folder, UniqueFd socket, std::string path)
        : QObject(&window),
          folder_(std::move(folder)),
          socket_(std::move(socket)),
          path_(std::move(path)),
          notifier_(socket_.get(), QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, this, [this, &window] {
            UniqueFd caller(accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            ucred credentials{};
            socklen_t size = sizeof credentials;
            if (!caller || getsockopt(caller.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
                credentials.uid != getuid()) {
                return;
            }
            new Knock(*this, std::move(caller), window);
        });
    }
    ForwardListener(const ForwardListener&) = delete;
    ForwardListener& operator=(const ForwardListener&) = delete;
    ~ForwardListener() override { unlink(path_.c_str()); }

  private:
    UniqueFd folder_;  // keeps path_ leading to the claim folder
    UniqueFd socket_;
    std::string path_;
    QSocketNotifier notifier_;
};

}  // namespace

std::wstring ProgramInstanceName(std::wstring_view exePath) {
    return InstanceName(RemoveFileExt(ExtractFileName(exePath)),
                        [](std::wstring_view text) { return std::wstring(text); });
}

// A lock on a file in the claim folder: the system drops it when the process ends, however it ends,
// and no program that Brisal starts inherits it. A claim that can neither be granted nor refused
// counts as granted: a watchdog that runs twice is better than none.
InstanceClaim::InstanceClaim(const std::wstring& name) : name_(name) {
    const UniqueFd folder = ClaimFolder();
    if (!folder) {
        return;
    }
    UniqueFd lock(
        openat(folder.get(), (ToUtf8(name_) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) {
        return;
    }
    if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        heldElsewhere_ = errno == EWOULDBLOCK;
        return;
    }
    object_ = static_cast<std::uintptr_t>(lock.release()) + 1;
}

InstanceClaim::~InstanceClaim() {
    MarkWindow(0);
    if (object_ != 0) {
        close(static_cast<int>(object_ - 1));
    }
}

// Only the holder of the claim listens. A socket left by a holder that crashed is replaced: the
// claim says that no one else listens on it.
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
    if (widget == nullptr || object_ == 0) {
        return;
    }
    UniqueFd folder = ClaimFolder();
    if (!folder) {
        return;
    }
    UniqueFd listening(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const std::string path = PathIn(folder, name_, ".socket");
    sockaddr_un address{};
    if (!listening || !SocketAddress(path, address)) {
        return;
    }
    unlink(path.c_str());
    if (bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return;
    }
    if (chmod(path.c_str(), 0600) != 0 || listen(listening.get(), 4) != 0) {
        unlink(path.c_str());
        return;
    }
    new ForwardListener(*widget, std::move(folder), std::move(listening), path);
    window_ = window;
}

// Tells the holder everything in one write, which a socket of this size takes whole, and goes:
// the holder may be busy, and the start that asked need not wait for it.
bool BringMarkedWindowForward(const std::wstring& name) {
    const UniqueFd folder = ClaimFolder();
    if (!folder) {
        return false;
    }
    sockaddr_un address{};
    const UniqueFd knock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!knock || !SocketAddress(PathIn(folder, name, ".socket"), address) ||
        connect(knock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return false;
    }
    const QByteArray text = KnockText();
    for (qsizetype done = 0; done < text.size();) {
        const ssize_t put = send(knock.get(), text.constData() + done, text.size() - done, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            break;
        }
        done += put;
    }
    return true;
}

}  // namespace brisal
