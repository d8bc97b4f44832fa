#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <memory>
#include <stdexcept>

#include "fakes/fake_messages.h"
#include "qt_test_support.h"
#include "ui/application.h"
#include "ui/timer_qt.h"

namespace brisal {
namespace {

struct TimerQt : testing::Test {
    test::FakeMessageBoxes boxes;
    ui::Application app{boxes, L"Brisal"};
    ui::QtTimerHost host{app};
};

// Lets the event loop run for about `ms`.
void RunFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    test::WaitUntil([&] { return clock.elapsed() >= ms; }, ms + 1000);
}

TEST_F(TimerQt, FiresAgainAndAgainAtItsInterval) {
    ui::Timer timer(host, 40, true);
    int fired = 0;
    QElapsedTimer clock;
    clock.start();
    timer.SetOnTimer([&] { ++fired; });
    ASSERT_TRUE(test::WaitUntil([&] { return fired >= 3; }));
    EXPECT_GE(clock.elapsed(), 3 * 40);
}

// A real change of the interval or of the enabled flag starts a full wait from the moment of the
// change, whatever was left of the previous one.
TEST_F(TimerQt, EachChangeStartsAFreshFullWait) {
    struct Case {
        const char* what;
        void (*change)(ui::Timer&);
        unsigned waitAfterChangeMs;
    };
    const Case cases[] = {
        {"new interval", [](ui::Timer& t) { t.SetInterval(500); }, 500},
        {"disabled and enabled",
         [](ui::Timer& t) {
             t.SetEnabled(false);
             t.SetEnabled(true);
         },
         300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui::Timer timer(host, 300, true);
        int fired = 0;
        timer.SetOnTimer([&] { ++fired; });
        RunFor(200);
        ASSERT_EQ(fired, 0);
        QElapsedTimer sinceChange;
        sinceChange.start();
        c.change(timer);
        ASSERT_TRUE(test::WaitUntil([&] { return fired >= 1; }));
        EXPECT_GE(sinceChange.elapsed(), c.waitAfterChangeMs);
    }
}

TEST_F(TimerQt, AStoppedWaitNeverFires) {
    int fired = 0;
    // Switched off by its own handler, at its first firing.
    ui::Timer selfStopping(host, 20, true);
    selfStopping.SetOnTimer([&] {
        ++fired;
        selfStopping.SetEnabled(false);
    });
    // Destroyed before its first firing.
    auto destroyed = std::make_unique<ui::Timer>(host, 20, true);
    destroyed->SetOnTimer([&] { fired += 100; });
    destroyed.reset();
    // Of the same interval and started after both, it fires after them each time: by its third
    // firing, either of them would have fired a third time.
    int witnessed = 0;
    ui::Timer witness(host, 20, true);
    witness.SetOnTimer([&] { ++witnessed; });

    ASSERT_TRUE(test::WaitUntil([&] { return witnessed >= 3; }));
    EXPECT_EQ(fired, 1);
}

TEST_F(TimerQt, AFailingHandlerIsShownInTheErrorBoxAndTheTimerGoesOn) {
    ui::Timer timer(host, 20, true);
    int fired = 0;
    timer.SetOnTimer([&] {
        ++fired;
        throw std::runtime_error("cycle failed");
    });
    ASSERT_TRUE(test::WaitUntil([&] { return fired >= 3; }));
    ASSERT_EQ(boxes.shown.size(), static_cast<std::size_t>(fired));
    EXPECT_EQ(boxes.shown[0].text, L"cycle failed.");
    EXPECT_EQ(boxes.shown[0].flags, ui::kMbOk | ui::kMbIconError);
}

}  // namespace
}  // namespace brisal
