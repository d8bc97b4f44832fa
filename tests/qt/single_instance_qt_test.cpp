#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qpa/qwindowsysteminterface.h>

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/single_instance.h"
#include "qt_test_support.h"

namespace brisal {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

std::string HostName() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

// Claims in a runtime folder of the test's own, for the user alone, and a cache folder of its own
// for the claims made without one.
struct SingleInstanceQt : testing::Test {
    fs::path folder;
    fs::path runtime;
    fs::path cache;
    void SetUp() override {
        folder = fs::temp_directory_path() / ("brisal-claims-" + std::to_string(getpid()));
        fs::remove_all(folder);
        runtime = folder / "runtime";
        cache = folder / "cache";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("XDG_CACHE_HOME");
        fs::remove_all(folder);
    }
    fs::path FallbackFolder() const { return cache / "Ostrand" / ("runtime-" + HostName()); }
};

// One copy per name that places the log and the settings, wherever the file lies.
TEST(ProgramInstanceName, IsOnePerFileNameWithoutExtension) {
    const std::wstring name = ProgramInstanceName(L"/usr/bin/brisal");
    EXPECT_EQ(ProgramInstanceName(L"/home/ada/bin/brisal"), name);
    EXPECT_EQ(ProgramInstanceName(L"/opt/x/brisal.bin"), name) << "it writes brisal.log and brisal.conf too";
    for (const wchar_t* other : {L"/usr/bin/brisal2", L"/usr/bin/Brisal", L"/usr/bin/brisal-fast", L"/brisal/x"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(other)));
        EXPECT_NE(ProgramInstanceName(other), name);
    }
}

TEST_F(SingleInstanceQt, OneClaimPerNameForAsLongAsItsHolderLives) {
    auto first = std::make_unique<InstanceClaim>(L"Brisal.Instance.A");
    EXPECT_FALSE(first->HeldElsewhere());
    EXPECT_TRUE(fs::exists(runtime / "Brisal.Instance.A.lock"));
    EXPECT_TRUE(InstanceClaim(L"Brisal.Instance.A").HeldElsewhere());
    EXPECT_FALSE(InstanceClaim(L"Brisal.Instance.B").HeldElsewhere());

    // A program that the holder started does not keep the claim after the holder has gone.
    const pid_t child = fork();
    if (child == 0) {
        execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    // Once it runs sleep: until its exec it holds a copy of every descriptor.
    ASSERT_TRUE(test::WaitUntil([&] {
        std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
        std::string name;
        return std::getline(comm, name) && name == "sleep";
    }));
    first.reset();
    EXPECT_FALSE(InstanceClaim(L"Brisal.Instance.A").HeldElsewhere());
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// A runtime folder that is not the user's alone is not used; the claim goes to a folder of the
// user's own cache folder instead, made for the user alone, and holds there as well.
TEST_F(SingleInstanceQt, WithoutAPrivateRuntimeFolderTheClaimLivesInTheUsersCache) {
    const fs::path open = folder / "open";
    fs::create_directories(open);
    fs::permissions(open, fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read);
    const fs::path link = folder / "link";
    fs::create_directory_symlink(runtime, link);
    const fs::path missing = folder / "missing";
    struct Case {
        const char* name;
        const char* runtime;  // nullptr: unset
    };
    const Case cases[] = {
        {"unset", nullptr},       {"relative", "runtime"},      {"others may enter", open.c_str()},
        {"a link", link.c_str()}, {"missing", missing.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.runtime != nullptr) {
            setenv("XDG_RUNTIME_DIR", c.runtime, 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        const InstanceClaim claim(L"Brisal.Instance.A");
        EXPECT_FALSE(claim.HeldElsewhere());
        EXPECT_TRUE(InstanceClaim(L"Brisal.Instance.A").HeldElsewhere());
        EXPECT_TRUE(fs::exists(FallbackFolder() / "Brisal.Instance.A.lock"));
        EXPECT_EQ(fs::status(FallbackFolder()).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_FALSE(fs::exists(open / "Brisal.Instance.A.lock"));
        EXPECT_FALSE(fs::exists(runtime / "Brisal.Instance.A.lock"));
    }
}

// Another user who made the fallback folder first holds nothing: the claim is not placed in it.
TEST_F(SingleInstanceQt, AFallbackFolderOfAnotherUserIsNotUsed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "not root: only root can give a folder to another user";
    }
    unsetenv("XDG_RUNTIME_DIR");
    fs::create_directories(FallbackFolder());
    fs::permissions(FallbackFolder(), fs::perms::owner_all);
    ASSERT_EQ(chown(FallbackFolder().c_str(), kNobody, kNobody), 0);
    const InstanceClaim claim(L"Brisal.Instance.A");
    EXPECT_FALSE(claim.HeldElsewhere()) << "a watchdog that runs twice is better than none";
    EXPECT_TRUE(fs::is_empty(FallbackFolder()));
}

TEST_F(SingleInstanceQt, ALaterStartBringsTheMarkedWindowForwardRestored) {
    InstanceClaim claim(L"Brisal.Instance.A");
    ASSERT_FALSE(claim.HeldElsewhere());
    EXPECT_FALSE(BringMarkedWindowForward(L"Brisal.Instance.A")) << "no window is marked yet";

    QWidget window;
    QPointer<QLabel> control = new QLabel(QStringLiteral("a control of the window"), &window);
    window.showMinimized();
    claim.MarkWindow(static_cast<std::uintptr_t>(window.winId()));
    ASSERT_TRUE(window.isMinimized());
    // The socket is a file of the runtime folder that only the user may use.
    struct stat socketStatus {};
    ASSERT_EQ(lstat((runtime / "Brisal.Instance.A.socket").c_str(), &socketStatus), 0);
    EXPECT_TRUE(S_ISSOCK(socketStatus.st_mode));
    EXPECT_EQ(socketStatus.st_mode & 0777, 0600u);

    EXPECT_TRUE(BringMarkedWindowForward(L"Brisal.Instance.A"));
    EXPECT_TRUE(test::WaitUntil([&] { return !window.isMinimized() && window.isVisible(); }));
    EXPECT_FALSE(BringMarkedWindowForward(L"Brisal.Instance.B"));

    claim.MarkWindow(0);
    EXPECT_FALSE(BringMarkedWindowForward(L"Brisal.Instance.A"));
    EXPECT_FALSE(fs::exists(runtime / "Brisal.Instance.A.socket"));
    EXPECT_FALSE(control.isNull()) << "the window's own children stay";
}

// What a window system would read as the window is activated: the token in the environment at the
// moment the activation is asked for. Window-system events are delivered at once meanwhile, so that
// the activation reaches the window inside the call that asks for it.
class ActivationTokenSeen final : public QObject {
  public:
    explicit ActivationTokenSeen(QWidget& window) {
        QWindowSystemInterface::setSynchronousWindowSystemEvents(true);
        window.installEventFilter(this);
    }
    ~ActivationTokenSeen() override { QWindowSystemInterface::setSynchronousWindowSystemEvents(false); }
    std::vector<std::string> tokens;  // one for each activation; "" without a token

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::WindowActivate) {
            const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
            tokens.emplace_back(token != nullptr ? token : "");
        }
        return false;
    }
};

// The desktop's token for the later start is handed to Qt for the one activation it was given
// for, and not left in the environment of the programs that brisal starts.
TEST_F(SingleInstanceQt, ALaterStartsActivationTokenIsUsedOnce) {
    InstanceClaim claim(L"Brisal.Instance.A");
    QWidget window;
    window.showMinimized();
    claim.MarkWindow(static_cast<std::uintptr_t>(window.winId()));
    QWidget other;
    other.show();
    ASSERT_TRUE(test::WaitUntil([&] { return other.isActiveWindow(); }));
    ActivationTokenSeen seen(window);
    unsetenv("DESKTOP_STARTUP_ID");
    setenv("XDG_ACTIVATION_TOKEN", "token-of-the-second-start", 1);
    EXPECT_TRUE(BringMarkedWindowForward(L"Brisal.Instance.A"));
    unsetenv("XDG_ACTIVATION_TOKEN");
    ASSERT_TRUE(test::WaitUntil([&] { return !window.isMinimized() && window.isActiveWindow(); }));
    EXPECT_EQ(seen.tokens, std::vector<std::string>{"token-of-the-second-start"});
    EXPECT_EQ(std::getenv("XDG_ACTIVATION_TOKEN"), nullptr);
    claim.MarkWindow(0);
}

// A later start tells the running copy both of its activation tokens, whatever listens.
TEST_F(SingleInstanceQt, ALaterStartTellsItsActivationTokens) {
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (runtime / "Brisal.Instance.A.socket").string();
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listening, 1), 0);
    setenv("XDG_ACTIVATION_TOKEN", "wayland-token", 1);
    setenv("DESKTOP_STARTUP_ID", "x11-id_TIME42", 1);
    EXPECT_TRUE(BringMarkedWindowForward(L"Brisal.Instance.A"));
    unsetenv("XDG_ACTIVATION_TOKEN");
    unsetenv("DESKTOP_STARTUP_ID");
    const int knock = accept(listening, nullptr, nullptr);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = read(knock, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(knock);
    close(listening);
    EXPECT_EQ(text, "XDG_ACTIVATION_TOKEN=wayland-token\nDESKTOP_STARTUP_ID=x11-id_TIME42\n");
}

// A holder that crashed left its socket behind; the next holder listens in its place.
TEST_F(SingleInstanceQt, ASocketLeftBehindIsReplaced) {
    std::ofstream(runtime / "Brisal.Instance.A.socket") << "left behind";
    InstanceClaim claim(L"Brisal.Instance.A");
    QWidget window;
    window.show();
    claim.MarkWindow(static_cast<std::uintptr_t>(window.winId()));
    EXPECT_TRUE(BringMarkedWindowForward(L"Brisal.Instance.A"));
    claim.MarkWindow(0);
}

}  // namespace
}  // namespace brisal
