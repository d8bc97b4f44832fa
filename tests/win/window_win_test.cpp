/*
 * Checks how ui::BaseWindow copes with an exception thrown by a derived window's message handler.
 * FailingWindow throws for chosen messages and counts them, while the fake message boxes record
 * what the user would be told. The tests cover messages sent to a finished window, painting, and
 * creation itself.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <stdexcept>

#include "fakes/fake_messages.h"
#include "ui/window_win.h"
#include "ui_fixture_win.h"
#include "util/error.h"

namespace brisal {
namespace {

// A top-level window whose handler fails for the messages the test names, and otherwise leaves
// each message to the default handling.
class FailingWindow : public ui::BaseWindow<FailingWindow> {
  public:
    // failing_ has to be filled before CreateHandle, because creation already sends messages that
    // HandleMessage looks up in it.
    FailingWindow(ui::Application& app, std::set<UINT> failing) : BaseWindow(app), failing_(std::move(failing)) {
        CreateHandle(L"BrisalFailingWindow", GetSysColorBrush(COLOR_WINDOW), nullptr, 0, L"Failing",
                     WS_OVERLAPPEDWINDOW, {0, 0, 200, 100}, nullptr, nullptr);
    }
    // Destroying the handle here, and not later in the base, keeps failing_ alive for the messages
    // that destruction sends.
    ~FailingWindow() { DestroyHandle(); }

    int handled = 0;

  private:
    friend class ui::BaseWindow<FailingWindow>;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
        if (failing_.contains(message)) {
            ++handled;
            throw std::runtime_error("handler failed");
        }
        return DefaultHandling(message, wParam, lParam);
    }

    std::set<UINT> failing_;
};

class BaseWindowWin : public testing::Test {
  protected:
    // Must stay ahead of app, which is constructed with it.
    test::FakeMessageBoxes boxes;
    ui::Application app{boxes, L"Brisal"};
};

// The default handling of each of these would act: destroy the window, agree to the end of the
// session, or answer a query.
TEST_F(BaseWindowWin, AfterAFailureAMessageGetsItsSafeResultNotTheDefaultHandling) {
    struct Case {
        const char* name;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        LRESULT result;
    };
    // The results differ from what default handling would give where that matters: the text length
    // would be 7 for "Failing", and the log-off query would be answered TRUE.
    const Case cases[] = {
        {"close", WM_CLOSE, 0, 0, 0},
        {"system close", WM_SYSCOMMAND, SC_CLOSE, 0, 0},
        {"log-off query", WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, FALSE},
        {"text length", WM_GETTEXTLENGTH, 0, 0, 0},
        {"own message", WM_APP, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.shown.clear();
        // A new window for each case starts the count at 0 again.
        FailingWindow window(app, {c.message});
        EXPECT_EQ(SendMessageW(window.Handle(), c.message, c.wParam, c.lParam), c.result);
        EXPECT_EQ(window.handled, 1);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, L"handler failed.");
        EXPECT_TRUE(IsWindow(window.Handle()));
    }
}

TEST_F(BaseWindowWin, AFailedPaintCountsAsPaintedAndDoesNotRepeat) {
    FailingWindow window(app, {WM_PAINT});
    ShowWindow(window.Handle(), SW_SHOWNOACTIVATE);
    // UpdateWindow sends WM_PAINT straight to the window procedure, so the failure has happened by
    // the time it returns.
    UpdateWindow(window.Handle());
    EXPECT_EQ(window.handled, 1);
    // If the update region stayed invalid, Windows would go on producing WM_PAINT, and the pumping
    // below would raise the count and show more boxes.
    EXPECT_FALSE(GetUpdateRect(window.Handle(), nullptr, FALSE));
    Sleep(200);
    test::PumpWaiting();
    EXPECT_EQ(window.handled, 1);
    EXPECT_EQ(boxes.shown.size(), 1u);
}

TEST_F(BaseWindowWin, AFailureWhileTheWindowIsCreatedFailsTheCreation) {
    // The two messages refuse creation differently: WM_NCCREATE with FALSE, WM_CREATE with -1,
    // since 0 there lets creation go on.
    for (const UINT message : {UINT{WM_NCCREATE}, UINT{WM_CREATE}}) {
        SCOPED_TRACE(message);
        boxes.shown.clear();
        try {
            FailingWindow window(app, {message});
            ADD_FAILURE() << "the window was made";
        } catch (const Error& error) {
            EXPECT_TRUE(error.Message().starts_with(L"Cannot create window \"BrisalFailingWindow\""))
                << testing::PrintToString(error.Message());
        }
        // The handler's own failure is still shown once, besides the Error that the constructor
        // throws.
        EXPECT_EQ(boxes.shown.size(), 1u);
    }
}

}  // namespace
}  // namespace brisal
