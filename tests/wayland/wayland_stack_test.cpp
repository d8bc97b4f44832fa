// The headless desktop works for what the tests need of it: GTK and Qt programs run on it as
// native Wayland clients and join its accessibility bus, and X11 programs reach XWayland.

#include <gtest/gtest.h>

#include <cstdlib>

#include "wayland_stack.h"

namespace brisal::test {
namespace {

constexpr std::chrono::seconds kJoinLimit{60};

using WaylandStackTest = WaylandTest<>;

// Without an X server on this desktop, a window shows only as a Wayland client.
TEST_F(WaylandStackTest, GtkAndAccessibleQtProgramsJoinTheAccessibilityBusWithTheirPids) {
    ASSERT_TRUE(Stack().XDisplay().empty());
    const auto zenity = Stack().Start({"zenity", "--info", "--text=Brisal"}, {{"GDK_BACKEND", "wayland"}});
    const auto torvek =
        Stack().Start({BRISAL_TORVEK}, {{"QT_QPA_PLATFORM", "wayland"}, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}});

    EXPECT_TRUE(Stack().WaitUntilAccessible(zenity->Pid(), kJoinLimit)) << zenity->Gone();
    EXPECT_TRUE(Stack().WaitUntilAccessible(torvek->Pid(), kJoinLimit)) << torvek->Gone();
    EXPECT_TRUE(zenity->Running());
    EXPECT_TRUE(torvek->Running());
}

using XWaylandStackTest = WaylandTest<true>;

TEST_F(XWaylandStackTest, X11ProgramsReachXWayland) {
    ASSERT_FALSE(Stack().XDisplay().empty());
    const std::string command = "xdpyinfo -display " + Stack().XDisplay() + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace brisal::test
