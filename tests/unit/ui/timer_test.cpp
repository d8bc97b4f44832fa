/*
 * Checks when a timer is armed and when it next fires, on a virtual clock that moves only when the
 * test says so. A timer waits only while it is enabled, has a handler and has an interval above
 * zero.
 */
#include <gtest/gtest.h>

#include "fakes/virtual_time.h"
#include "ui/timer.h"

namespace brisal {
namespace {

TEST(Timer, StartsCountingOnceItHasAHandler) {
    test::VirtualTime time;
    ui::Timer timer(time, 100, true);
    EXPECT_FALSE(time.IsArmed(timer));
    int fired = 0;
    timer.SetOnTimer([&] { ++fired; });
    EXPECT_EQ(time.DueAt(timer), 100);
    time.Advance(99);
    EXPECT_EQ(fired, 0);
    time.Advance(1);
    EXPECT_EQ(fired, 1);
    // From 100 to 350 the timer is due at 200 and 300, which brings the count to 3.
    time.Advance(250);
    EXPECT_EQ(fired, 3);
}

TEST(Timer, SettingTheSameValueKeepsThePendingWait) {
    test::VirtualTime time;
    ui::Timer timer(time, 1000, true);
    timer.SetOnTimer([] {});
    time.Advance(600);
    timer.SetEnabled(true);
    timer.SetInterval(1000);
    // Still counted from the start. A restarted wait would be due at 1600.
    EXPECT_EQ(time.DueAt(timer), 1000);
}

TEST(Timer, ARealChangeStartsAFreshWaitOfTheFullInterval) {
    test::VirtualTime time;
    ui::Timer timer(time, 1000, true);
    timer.SetOnTimer([] {});
    time.Advance(600);
    timer.SetInterval(500);
    // The 600 ms already waited are lost: 600 + 500 = 1100. Enabling again at 700 gives 1200 in
    // the same way.
    EXPECT_EQ(time.DueAt(timer), 1100);
    timer.SetEnabled(false);
    EXPECT_FALSE(time.IsArmed(timer));
    time.Advance(100);
    timer.SetEnabled(true);
    EXPECT_EQ(time.DueAt(timer), 1200);
    timer.SetInterval(0);
    EXPECT_FALSE(time.IsArmed(timer));
}

TEST(Timer, FiringsMissedWhileBusyDoNotPileUp) {
    test::VirtualTime time;
    ui::Timer busy(time, 100, true);
    ui::Timer other(time, 100, true);
    int otherFired = 0;
    // Both timers are due at 100. The sleep moves the clock on to 1100 inside the handler, yet the
    // other timer fires once for that whole second, not once per missed interval.
    busy.SetOnTimer([&] { time.Sleep(1000); });
    other.SetOnTimer([&] { ++otherFired; });
    time.Advance(100);  // busy fires first and blocks the thread for a second
    EXPECT_EQ(time.Now(), 1100);
    EXPECT_EQ(otherFired, 1);
    EXPECT_EQ(time.FiredCount(busy), 1);
}

TEST(Timer, HandlerThatDisablesItsTimerStopsFurtherFirings) {
    test::VirtualTime time;
    ui::Timer timer(time, 100, true);
    // The handler switches off the timer that is calling it, so no new wait may start after it
    // returns.
    timer.SetOnTimer([&] { timer.SetEnabled(false); });
    time.Advance(1000);
    EXPECT_EQ(time.FiredCount(timer), 1);
}

}  // namespace
}  // namespace brisal
