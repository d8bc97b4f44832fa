#include <gtest/gtest.h>

#include <windows.h>

#include "fakes/fake_messages.h"
#include "ui/timer_win.h"
#include "ui_fixture_win.h"
#include "util/error.h"

namespace brisal {
namespace {

class TimerWin : public testing::Test {
  protected:
    test::FakeMessageBoxes boxes;
    ui::Application app{boxes, L"Brisal"};
    ui::WindowTimerHost host{app};
};

TEST_F(TimerWin, FiresThroughTheDispatcherUntilDisabled) {
    ui::Timer timer(host, 20, true);
    int fired = 0;
    timer.SetOnTimer([&] {
        ++fired;
        if (fired == 2) {
            throw Error(L"Stream write error");
        }
        if (fired == 3) {
            timer.SetEnabled(false);
        }
    });
    ASSERT_TRUE(test::PumpUntil([&] { return !timer.Enabled(); }));
    EXPECT_EQ(fired, 3);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, L"Stream write error.");

    Sleep(100);
    test::PumpWaiting();
    EXPECT_EQ(fired, 3);
}

// Sleeping without taking messages lets a wait run out; the next look at the queue then finds
// the timer due at once, unless a fresh wait has started meanwhile.
TEST_F(TimerWin, TheSameValueKeepsThePendingWaitAndARealChangeStartsAFreshOne) {
    ui::Timer timer(host, 200, true);
    int fired = 0;
    timer.SetOnTimer([&] { ++fired; });

    Sleep(400);
    timer.SetInterval(200);
    timer.SetEnabled(true);
    test::PumpWaiting();
    EXPECT_EQ(fired, 1);

    Sleep(400);
    timer.SetInterval(60000);
    test::PumpWaiting();
    EXPECT_EQ(fired, 1);

    timer.SetInterval(200);
    Sleep(400);
    timer.SetEnabled(false);
    timer.SetEnabled(true);
    test::PumpWaiting();
    EXPECT_EQ(fired, 1);
    ASSERT_TRUE(test::PumpUntil([&] { return fired == 2; }));
}

TEST_F(TimerWin, MissedFiringsDoNotPileUp) {
    ui::Timer timer(host, 20, true);
    int fired = 0;
    timer.SetOnTimer([&] { ++fired; });
    Sleep(500);  // some 25 periods
    test::PumpWaiting();
    EXPECT_EQ(fired, 1);
}

TEST_F(TimerWin, ADestroyedTimerNeverFires) {
    int fired = 0;
    {
        ui::Timer timer(host, 20, true);
        timer.SetOnTimer([&] { ++fired; });
        Sleep(100);
    }
    test::PumpWaiting();
    EXPECT_EQ(fired, 0);
}

}  // namespace
}  // namespace brisal
