#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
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

// Claims in a runtime folder of the test's own.
struct SingleInstanceQt : testing::Test {
    std::filesystem::path folder;
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() / ("brisal-claims-" + std::to_string(getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(folder);
    }
};

TEST_F(SingleInstanceQt, OneClaimPerNameForAsLongAsItsHolderLives) {
    auto first = std::make_unique<InstanceClaim>(L"Brisal.Instance.A");
    EXPECT_FALSE(first->HeldElsewhere());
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

TEST_F(SingleInstanceQt, ALaterStartBringsTheMarkedWindowForwardRestored) {
    InstanceClaim claim(L"Brisal.Instance.A");
    ASSERT_FALSE(claim.HeldElsewhere());
    EXPECT_FALSE(BringMarkedWindowForward(L"Brisal.Instance.A")) << "no window is marked yet";

    QWidget window;
    QPointer<QLabel> control = new QLabel(QStringLiteral("a control of the window"), &window);
    window.showMinimized();
    claim.MarkWindow(static_cast<std::uintptr_t>(window.winId()));
    ASSERT_TRUE(window.isMinimized());
    EXPECT_TRUE(BringMarkedWindowForward(L"Brisal.Instance.A"));
    EXPECT_TRUE(test::WaitUntil([&] { return !window.isMinimized() && window.isVisible(); }));
    EXPECT_FALSE(BringMarkedWindowForward(L"Brisal.Instance.B"));

    claim.MarkWindow(0);
    EXPECT_FALSE(BringMarkedWindowForward(L"Brisal.Instance.A"));
    EXPECT_FALSE(control.isNull()) << "the window's own children stay";
}

}  // namespace
}  // namespace brisal
