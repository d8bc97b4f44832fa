/*
 * Drives a real form window through Win32 calls and messages and checks what the system reports
 * back: bounds, fonts, styles, visibility and tab order. The shared fixture supplies the form, its
 * window and controls, a settable font source and a record of the message boxes shown. A test
 * either changes the form side (captions, handlers, font choice) and reads the window, or sends
 * the window a message and watches the handlers. Messages are sent rather than posted, so their
 * effect is complete when the next line checks it. Design coordinates pass through Scaled, which
 * lets the expected values follow the DPI in use.
 */
#include <gtest/gtest.h>

#include "ui/font_win.h"
#include "ui_fixture_win.h"
#include "util/error.h"

namespace brisal {
namespace {

using test::BoundsOf;
using test::ClientSizeOf;
using test::FontOf;

class FormWindowWin : public test::FormFixture {};

TEST_F(FormWindowWin, ClientAreaAndControlsSitWhereDesigned) {
    EXPECT_EQ(ClientSizeOf(window.Handle()), (ui::Size{Scaled(458), Scaled(408)}));
    EXPECT_EQ(BoundsOf(closeControl.Handle()), Scaled({367, 375, 83, 25}));
    // The grid and the memo are 459 wide in a client area of 458, so their right edge lies one
    // design pixel outside it. The maximized layout is held to the same overhang.
    EXPECT_EQ(BoundsOf(gridControl.Handle()), Scaled({0, 0, 459, 105}));
    EXPECT_EQ(BoundsOf(memoControl.Handle()), Scaled({0, 130, 459, 145}));
    EXPECT_EQ(BoundsOf(restartActionControl.Handle()), Scaled({8, 344, 442, 21}));
    // The size is fixed: no maximize box and no sizing border, while minimizing stays possible.
    const LONG style = GetWindowLongW(window.Handle(), GWL_STYLE);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    // Disabled, the grid takes no mouse or keyboard input, but it still paints.
    EXPECT_FALSE(IsWindowEnabled(gridControl.Handle()));
}

TEST_F(FormWindowWin, LabelsAreSizedToTheirTextAndTheRightAlignedOneKeepsItsRightEdge) {
    const ui::Bounds statusBefore = BoundsOf(statusControl.Handle());
    EXPECT_EQ(statusBefore.left, Scaled(8));
    // The width is measured in the window's own font instead of being written down, so it holds
    // for whatever font and DPI are in use. The space at the end of the caption counts too.
    EXPECT_EQ(statusBefore.width, ui::MeasureText(window.FontHandle(), L"Note: ").width);
    EXPECT_EQ(BoundsOf(timestampControl.Handle()).Right(), Scaled(450));

    status.SetCaption(L"Note: cannot open process 1234");
    timestamp.SetCaption(L"Last check at 14:03:09 UTC");
    const ui::Bounds statusAfter = BoundsOf(statusControl.Handle());
    const ui::Bounds timestampAfter = BoundsOf(timestampControl.Handle());
    EXPECT_EQ(statusAfter.left, Scaled(8));
    EXPECT_EQ(statusAfter.width, ui::MeasureText(window.FontHandle(), L"Note: cannot open process 1234").width);
    // With the right edge held at 450, a caption that measures w pixels has to start at 450 - w,
    // so a longer text moves the left edge.
    EXPECT_EQ(timestampAfter.Right(), Scaled(450));
    EXPECT_EQ(timestampAfter.width, ui::MeasureText(window.FontHandle(), L"Last check at 14:03:09 UTC").width);
    EXPECT_EQ(ui::WindowText(timestampControl.Handle()), L"Last check at 14:03:09 UTC");

    timestamp.SetCaption(L"");
    // An empty caption has no width, so the left edge meets the right one at 450.
    EXPECT_EQ(BoundsOf(timestampControl.Handle()).left, Scaled(450));
}

TEST_F(FormWindowWin, EditLabelsStandThreePixelsAboveTheirEdits) {
    for (const ui::LabeledEditControl* control : {&processNameControl, &restartActionControl}) {
        const ui::Bounds edit = BoundsOf(control->Handle());
        const ui::Bounds label = BoundsOf(control->LabelHandle());
        EXPECT_EQ(label.left, edit.left);
        // The restart action edit has its top at 344 in the design, so its label ends at 341. The
        // label's height depends on the font and is only required to be above zero.
        EXPECT_EQ(label.Bottom(), edit.top - Scaled(3));
        EXPECT_GT(label.height, 0);
    }
    EXPECT_EQ(ui::WindowText(processNameControl.LabelHandle()), L"Process name to monitor");
}

TEST_F(FormWindowWin, MaximizedWindowLaysOutByAnchorsAndRestoresTheDesign) {
    const ui::Bounds logLabelBefore = BoundsOf(logLabelControl.Handle());
    const ui::Bounds timestampBefore = BoundsOf(timestampControl.Handle());
    window.Show(SW_SHOWMAXIMIZED);
    ASSERT_TRUE(IsZoomed(window.Handle()));
    const ui::Size client = ClientSizeOf(window.Handle());
    // The anchor checks below prove something only when the client area has grown in both
    // directions, so the test stops here if it has not.
    ASSERT_GT(client.width, Scaled(458));
    ASSERT_GT(client.height, Scaled(408));

    const ui::Bounds table = BoundsOf(gridControl.Handle());
    EXPECT_EQ(table.left, 0);
    EXPECT_EQ(table.width, client.width + 1);
    EXPECT_EQ(table.height, Scaled(105));
    const ui::Bounds memoBounds = BoundsOf(memoControl.Handle());
    EXPECT_EQ(memoBounds.top, Scaled(130));
    EXPECT_EQ(memoBounds.width, client.width + 1);
    // The memo stretches: its top stays at 130 and the gap below it stays 408 - 275 = 133. The gap
    // is written as a difference of two scaled edges because scaling 133 by itself can round to
    // another pixel.
    EXPECT_EQ(client.height - memoBounds.Bottom(), Scaled(408) - Scaled(275));
    const ui::Bounds button = BoundsOf(closeControl.Handle());
    // The button follows the bottom right corner, keeping 458 - 450 = 8 pixels to the right and
    // 408 - 400 = 8 below.
    EXPECT_EQ(client.width - button.Right(), Scaled(458) - Scaled(450));
    EXPECT_EQ(client.height - button.Bottom(), Scaled(408) - Scaled(400));
    const ui::Bounds edit = BoundsOf(restartActionControl.Handle());
    EXPECT_EQ(edit.left, Scaled(8));
    // The edit keeps its width of 442 and only moves down, staying 408 - 344 = 64 above the bottom
    // edge. Its label is a separate window and has to move along with it.
    EXPECT_EQ(edit.width, Scaled(450) - Scaled(8));
    EXPECT_EQ(client.height - edit.top, Scaled(408) - Scaled(344));
    EXPECT_EQ(BoundsOf(restartActionControl.LabelHandle()).Bottom(), edit.top - Scaled(3));
    EXPECT_EQ(client.height - BoundsOf(statusControl.Handle()).top, Scaled(408) - Scaled(377));
    EXPECT_EQ(BoundsOf(logLabelControl.Handle()), logLabelBefore);
    EXPECT_EQ(BoundsOf(timestampControl.Handle()), timestampBefore);

    // Minimizing keeps the layout for when the window comes back.
    ShowWindow(window.Handle(), SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(window.Handle()));
    // A minimized window has an empty client area. Laying out against that would displace the
    // controls, so they must still have their maximized bounds.
    EXPECT_EQ(BoundsOf(closeControl.Handle()), button);
    // The first restore takes a window that was minimized while maximized back to maximized; the
    // second brings it to its normal size.
    ShowWindow(window.Handle(), SW_RESTORE);
    ShowWindow(window.Handle(), SW_RESTORE);
    ASSERT_FALSE(IsZoomed(window.Handle()));
    EXPECT_EQ(BoundsOf(closeControl.Handle()), Scaled({367, 375, 83, 25}));
    EXPECT_EQ(BoundsOf(memoControl.Handle()), Scaled({0, 130, 459, 145}));
}

TEST_F(FormWindowWin, DesktopFontReachesEveryControlAndFollowsSettingChanges) {
    // The handles are collected once, labels of the edits included, so the later loops also
    // require that a font change keeps these windows.
    const HWND controls[] = {statusControl.Handle(),
                             logLabelControl.Handle(),
                             timestampControl.Handle(),
                             closeControl.Handle(),
                             gridControl.Handle(),
                             processNameControl.Handle(),
                             processNameControl.LabelHandle(),
                             memoControl.Handle(),
                             restartActionControl.Handle(),
                             restartActionControl.LabelHandle()};
    for (const HWND control : controls) {
        // A negative height asks for the height of the characters, without the leading that a
        // positive cell height includes.
        EXPECT_EQ(FontOf(control), (ui::Font{L"Tahoma", ui::ScaleForDpi(-11, form.Dpi())}));
    }
    const int statusHeight = BoundsOf(statusControl.Handle()).height;

    form.SetDesktopFont(true);
    for (const HWND control : controls) {
        EXPECT_EQ(FontOf(control), *fonts.iconTitleFont);
    }
    // Sized to the larger font, and the edits grow to fit it.
    EXPECT_GT(BoundsOf(statusControl.Handle()).height, statusHeight);
    // A lower bound, not the exact height: the edit may be taller than its text needs.
    EXPECT_GE(BoundsOf(restartActionControl.Handle()).height,
              ui::MeasureText(window.FontHandle(), L"Wg").height + Scaled(8));

    fonts.iconTitleFont = ui::Font{L"Tahoma", -18};
    // The font source has to change before this message, because handling it is what makes the
    // window pick up the new font. It applies here since the desktop font was switched on above.
    SendMessageW(window.Handle(), WM_SETTINGCHANGE, 0, 0);
    for (const HWND control : controls) {
        EXPECT_EQ(FontOf(control).height, -18);
    }
    EXPECT_TRUE(boxes.shown.empty());
}

// Uses the system's real fonts, not the fixture's, so the face and height of the desktop font are
// only checked for being present.
TEST(SystemFontsWin, GiveTheDesktopFontAndMeasureText) {
    const std::optional<ui::Font> desktop = ui::SystemFonts().IconTitleFont();
    ASSERT_TRUE(desktop.has_value());
    EXPECT_FALSE(desktop->face.empty());
    EXPECT_NE(desktop->height, 0);
    const ui::Font font = ui::DefaultFont(ui::SystemFonts().Dpi());
    const int digit = ui::SystemFonts().TextWidth(font, L"8");
    EXPECT_GT(digit, 0);
    // Four digits measure exactly four times one digit, so the width carries no padding added per
    // string.
    EXPECT_EQ(ui::SystemFonts().TextWidth(font, L"8888"), 4 * digit);
    EXPECT_GT(ui::SystemFonts().TextHeight(font, L"Cy"), 0);
    // The comparison needs a default font of less than 30 pixels at the DPI of the machine.
    EXPECT_LT(ui::SystemFonts().TextHeight(font, L"Cy"), ui::SystemFonts().TextHeight(ui::Font{L"Tahoma", -30}, L"Cy"));
}

TEST_F(FormWindowWin, EveryWayOfClosingAsksTheCloseQuery) {
    window.Show(SW_SHOWNOACTIVATE);
    int asked = 0;
    bool answer = false;
    form.SetOnCloseQuery([&] {
        ++asked;
        return answer;
    });
    SendMessageW(window.Handle(), WM_CLOSE, 0, 0);
    SendMessageW(window.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(SendMessageW(window.Handle(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), FALSE);
    // Three requests, three questions. SC_CLOSE leads to a WM_CLOSE of its own, and that way too
    // must ask just once.
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(IsWindowVisible(window.Handle()));

    answer = true;
    EXPECT_EQ(SendMessageW(window.Handle(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    EXPECT_TRUE(IsWindowVisible(window.Handle()));  // a query alone closes nothing
    SendMessageW(window.Handle(), WM_CLOSE, 0, 0);
    // The log-off query answered with yes was the fourth question and this close the fifth.
    EXPECT_EQ(asked, 5);
    EXPECT_FALSE(IsWindowVisible(window.Handle()));
    // Closing a window that is not the main one hides it and leaves it in existence.
    EXPECT_TRUE(IsWindow(window.Handle()));
}

TEST_F(FormWindowWin, ClosingTheMainWindowEndsTheMessageLoop) {
    ui::FormOptions options = Options();
    options.mainWindow = true;
    ui::Form mainForm(fonts, L"Main", ui::Font{L"Tahoma", -11});
    // The form is declared before its window, so the window is destroyed first.
    ui::FormWindow mainWindow(app, mainForm, options);
    int ended = 0;
    mainWindow.SetOnEndSession([&] { ++ended; });
    // FALSE in wParam says that the session is not ending after all, for instance because another
    // program refused, so the handler must stay silent.
    SendMessageW(mainWindow.Handle(), WM_ENDSESSION, FALSE, 0);
    EXPECT_EQ(ended, 0);
    SendMessageW(mainWindow.Handle(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    EXPECT_EQ(ended, 1);

    EXPECT_FALSE(app.Terminated());
    SendMessageW(mainWindow.Handle(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(app.Terminated());
    MSG quit{};
    // Taking WM_QUIT off the queue also keeps it from reaching a later test on this thread.
    EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(FormWindowWin, AFailingHandlerShowsTheErrorBoxAndTheWindowGoesOn) {
    window.Show(SW_SHOWNOACTIVATE);
    int clicks = 0;
    close.SetOnClick([&] {
        // The count goes up before the throw, so the failed click is counted and the second click
        // runs through.
        if (++clicks == 1) {
            throw Error(L"Cannot create file \"C:\\x.log\". Access is denied");
        }
    });
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which cannot serve as an answer.
    form.SetOnCloseQuery([]() -> bool { throw Error(L"Stream write error"); });

    SendMessageW(closeControl.Handle(), BM_CLICK, 0, 0);
    SendMessageW(window.Handle(), WM_CLOSE, 0, 0);
    // A failed answer to the log-off query is no.
    EXPECT_EQ(SendMessageW(window.Handle(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), FALSE);
    SendMessageW(closeControl.Handle(), BM_CLICK, 0, 0);

    // One box each for the first click, the close and the log-off query. The second click adds
    // none, and the messages gain a final full stop.
    ASSERT_EQ(boxes.shown.size(), 3u);
    EXPECT_EQ(boxes.shown[0].text, L"Cannot create file \"C:\\x.log\". Access is denied.");
    EXPECT_EQ(boxes.shown[0].caption, L"Brisal");
    EXPECT_EQ(boxes.shown[0].flags, ui::kMbOk | ui::kMbIconError);
    EXPECT_EQ(boxes.shown[1].text, L"Stream write error.");
    EXPECT_EQ(clicks, 2);
    EXPECT_TRUE(IsWindowVisible(window.Handle()));
}

TEST_F(FormWindowWin, TabOrderFollowsTheGivenOrder) {
    window.SetTabOrder({&closeControl, &processNameControl, &memoControl, &restartActionControl});
    window.Show(SW_SHOWNORMAL);
    // A null control asks for the first tab stop. Each later lookup starts from the control just
    // confirmed, so one control out of place breaks the chain.
    const HWND first = GetNextDlgTabItem(window.Handle(), nullptr, FALSE);
    EXPECT_EQ(first, closeControl.Handle());
    EXPECT_EQ(GetNextDlgTabItem(window.Handle(), first, FALSE), processNameControl.Handle());
    EXPECT_EQ(GetNextDlgTabItem(window.Handle(), processNameControl.Handle(), FALSE), memoControl.Handle());
    EXPECT_EQ(GetNextDlgTabItem(window.Handle(), memoControl.Handle(), FALSE), restartActionControl.Handle());
}

}  // namespace
}  // namespace brisal
