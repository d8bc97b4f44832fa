#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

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
        GTEST_SKIP() << "only root can give a folder to another user";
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

// The desktop's token for the later start reaches the running copy, where Qt's Wayland peer takes
// it from the environment as the window is activated.
TEST_F(SingleInstanceQt, ALaterStartPassesItsActivationToken) {
    InstanceClaim claim(L"Brisal.Instance.A");
    QWidget window;
    window.show();
    claim.MarkWindow(static_cast<std::uintptr_t>(window.winId()));
    unsetenv("DESKTOP_STARTUP_ID");
    setenv("XDG_ACTIVATION_TOKEN", "token-of-the-second-start", 1);
    EXPECT_TRUE(BringMarkedWindowForward(L"Brisal.Instance.A"));
    unsetenv("XDG_ACTIVATION_TOKEN");
    EXPECT_TRUE(test::WaitUntil([] { return qgetenv("XDG_ACTIVATION_TOKEN") == "token-of-the-second-start"; }));
    unsetenv("XDG_ACTIVATION_TOKEN");
    claim.MarkWindow(0);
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
