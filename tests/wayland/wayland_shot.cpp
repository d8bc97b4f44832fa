// wayland_shot: the picture of brisal on a Wayland desktop for the documentation. On a headless
// desktop of its own it starts the demo (accessibility on, so brisal can probe it) and brisal,
// waits until brisal's caption tells that the demo answered, and saves the screen as a PNG file.
// Usage: wayland_shot BRISAL TORVEK OUTPUT.png; brisal's settings and log go where XDG_CONFIG_HOME
// and XDG_STATE_HOME say.

#include <cstdio>
#include <thread>

#include "wayland_stack.h"

int main(int argc, char** argv) {
    using namespace brisal::test;
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s BRISAL TORVEK OUTPUT.png\n", argv[0]);
        return 2;
    }
    WaylandStack stack({.xwayland = false, .screenshots = true});
    if (!stack.Ready()) {
        std::fprintf(stderr, "no Wayland desktop: %s\n", stack.Error().c_str());
        return 1;
    }
    const auto torvek = stack.Start({argv[2]}, {{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}});
    if (!stack.WaitUntilAccessible(torvek->Pid(), std::chrono::seconds(60))) {
        std::fprintf(stderr, "the demo did not come up: %s\n", torvek->Gone().c_str());
        return 1;
    }
    // Started after the demo, brisal's window stands in front of it.
    const auto brisal = stack.Start({argv[1]}, {{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}});
    bool answered = false;
    for (int i = 0; i < 600 && !answered; ++i) {
        for (const std::string& title : stack.AccessibleNames(brisal->Pid())) {
            answered = answered || title.rfind("torvek   OK at ", 0) == 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!answered) {
        std::fprintf(stderr, "brisal's caption did not tell that the demo answered: %s\n", brisal->Gone().c_str());
        return 1;
    }
    // A moment for the table and the log view to paint.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (!stack.SaveScreen(argv[3])) {
        std::fprintf(stderr, "the compositor took no picture\n");
        return 1;
    }
    return 0;
}
