#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <vector>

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
// the timer due at once.
TEST_F(TimerWin, SettingTheSameValueKeepsThePendingWait) {
    ui::Timer timer(host, 200, true);
    int fired = 0;
    timer.SetOnTimer([&] { ++fired; });
    Sleep(400);
    timer.SetInterval(200);
    timer.SetEnabled(true);
    test::PumpWaiting();
    // A stalled machine may let a second period pass while pumping; a fresh wait gives none.
    EXPECT_GE(fired, 1);
}

// A busy machine only ever delays a firing, so these tests bound the gaps from below.
constexpr ULONGLONG kEarlyMs = 50;  // how much sooner than asked a firing may come: the tick's coarseness

// After a real change the timer fires no sooner than a full interval later, although the wait
// before the change had long run out.
TEST_F(TimerWin, ARealChangeStartsAFreshWaitOfTheFullInterval) {
    struct Case {
        const char* what;
        std::function<void(ui::Timer&)> change;
    };
    const Case cases[] = {
        {"another interval", [](ui::Timer& timer) { timer.SetInterval(600); }},
        {"disabled and enabled",
         [](ui::Timer& timer) {
             timer.SetEnabled(false);
             timer.SetEnabled(true);
         }},
        {"an interval of 0 and back",
         [](ui::Timer& timer) {
             timer.SetInterval(0);
             timer.SetInterval(300);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui::Timer timer(host, 300, true);
        ULONGLONG firedAt = 0;
        timer.SetOnTimer([&] { firedAt = GetTickCount64(); });
        Sleep(600);
        const ULONGLONG changedAt = GetTickCount64();
        c.change(timer);
        ASSERT_TRUE(test::PumpUntil([&] { return firedAt != 0; }));
        EXPECT_GE(firedAt - changedAt + kEarlyMs, timer.Interval());
    }
}

// After many missed periods the timer fires once, then waits its interval again.
TEST_F(TimerWin, MissedFiringsDoNotPileUp) {
    constexpr unsigned kIntervalMs = 200;
    ui::Timer timer(host, kIntervalMs, true);
    std::vector<ULONGLONG> firings;
    timer.SetOnTimer([&] { firings.push_back(GetTickCount64()); });
    Sleep(10 * kIntervalMs);
    ASSERT_TRUE(test::PumpUntil([&] { return firings.size() >= 2; }));
    EXPECT_GE(firings[1] - firings[0] + kEarlyMs, kIntervalMs);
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
