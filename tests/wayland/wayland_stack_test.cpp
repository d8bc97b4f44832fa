// The headless desktop works for what the tests need of it: GTK and Qt programs run on it as
// native Wayland clients and join its accessibility bus, and X11 programs reach XWayland.

#include <gtest/gtest.h>

#include <cstdlib>

#include "wayland_stack.h"

namespace brisal::test {
namespace {

constexpr std::chrono::seconds kJoinLimit{60};

// Without an X server on this desktop, a window shows only as a Wayland client.
void ExpectGtkAndQtProgramsJoinTheAccessibilityBus(const WaylandStack& stack) {
    ASSERT_TRUE(stack.XDisplay().empty());
    const auto zenity = stack.Start({"zenity", "--info", "--text=Brisal"}, {{"GDK_BACKEND", "wayland"}});
    const auto torvek =
        stack.Start({BRISAL_TORVEK}, {{"QT_QPA_PLATFORM", "wayland"}, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}});

    EXPECT_TRUE(stack.WaitUntilAccessible(zenity->Pid(), kJoinLimit)) << zenity->Gone();
    EXPECT_TRUE(stack.WaitUntilAccessible(torvek->Pid(), kJoinLimit)) << torvek->Gone();
    EXPECT_TRUE(zenity->Running());
    EXPECT_TRUE(torvek->Running());
}

using WaylandStackTest = WaylandTest<>;

TEST_F(WaylandStackTest, GtkAndAccessibleQtProgramsJoinTheAccessibilityBusWithTheirPids) {
    ExpectGtkAndQtProgramsJoinTheAccessibilityBus(Stack());
}

using MutterStackTest = WaylandTest<false, WaylandStack::Compositor::Mutter>;

TEST_F(MutterStackTest, GtkAndAccessibleQtProgramsJoinTheAccessibilityBusWithTheirPids) {
    ExpectGtkAndQtProgramsJoinTheAccessibilityBus(Stack());
}

using XWaylandStackTest = WaylandTest<true>;

TEST_F(XWaylandStackTest, X11ProgramsReachXWayland) {
    ASSERT_FALSE(Stack().XDisplay().empty());
    const std::string command = "xdpyinfo -display " + Stack().XDisplay() + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace brisal::test
