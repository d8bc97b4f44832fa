/*
 * Drives label, edit, button and memo views in a shown window and checks that they and their
 * models stay in step. Each test creates its views over models held by the fixture, then acts from
 * one side and looks at the other: a program change must show in the view, and a simulated key or
 * click must reach the model and its handler. Exceptions thrown by handlers end up in the fake
 * message boxes, where the tests read them.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/fake_messages.h"
#include "qt_test_support.h"
#include "ui/controls_qt.h"
#include "ui/font_qt.h"
#include "ui/text_qt.h"

namespace brisal {
namespace {

// The order of the members matters, as they are destroyed in reverse: the boxes come before the
// application that is given them, and the fonts before the form.
struct ControlsQt : testing::Test {
    test::FakeMessageBoxes boxes;
    ui::Application app{boxes, L"Brisal"};
    ui::QtFontSystem fonts;
    ui::Form form{fonts, L"Brisal", ui::Font{L"Tahoma", -11}};
    // The models outlive the window, which takes their views down with it.
    ui::Label log{L"Log"};
    ui::Label timestamp{L"Timestamp"};
    ui::LabeledEdit processName{L"LabeledEditProcessName", L"torvek", L"Process name to monitor"};
    ui::LabeledEdit restartAction{L"LabeledEditRestartAction", L"/opt/quillon/torvek/restart-torvek.sh",
                                  L"File name of program or script to run for restart"};
    ui::Button button{L"Close"};
    ui::Memo memo{L"MemoLog"};
    ui::FormWidget window{app, form, {458, 408}};

    void SetUp() override { window.show(); }
};

TEST_F(ControlsQt, LabelsAreSizedToTheirTextAndKeepTheirLeftOrRightEdge) {
    auto* left = new ui::LabelView(window, log, {8, 111, 17, 13}, ui::kAnchorsDefault);
    auto* right = new ui::LabelView(window, timestamp, {399, 111, 51, 13}, ui::kAnchorsDefault, ui::Alignment::kRight);
    const QFontMetrics metrics(window.font());
    // The empty caption must shrink the label to width 0 but keep its height. The last one would
    // come out narrower if "&&" were taken as an escaped mnemonic or "<b>" as markup.
    for (const std::wstring caption : {L"Last check at 14:03:09 UTC", L"", L"x", L"a && <b>"}) {
        SCOPED_TRACE(ui::ToQString(caption).toStdString());
        log.SetCaption(caption);
        timestamp.SetCaption(caption);
        const int width = caption.empty() ? 0 : metrics.horizontalAdvance(ui::ToQString(caption));
        EXPECT_EQ(left->geometry(), QRect(8, 111, width, metrics.height()));
        // The right edge stays at 399 + 51 = 450, so a caption 30 pixels wide would start at 420.
        EXPECT_EQ(right->geometry(), QRect(450 - width, 111, width, metrics.height()));
        EXPECT_EQ(right->text(), ui::ToQString(caption));
    }
}

TEST_F(ControlsQt, ALabeledEditHasItsLabelAboveItAndLeftAligned) {
    auto* view = new ui::LabeledEditView(window, restartAction, {8, 344, 442, 21}, ui::kAnchorLeft | ui::kAnchorBottom);
    const QRect label = view->EditLabel()->geometry();
    EXPECT_EQ(view->geometry().topLeft(), QPoint(8, 344));
    EXPECT_EQ(view->width(), 442);
    EXPECT_GE(view->height(), 21);
    EXPECT_EQ(label.left(), 8);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. With a gap of 3 the
    // label's last row is 340, and rows 341 to 343 are free.
    EXPECT_EQ(label.bottom() + 1 + 3, 344);
    EXPECT_EQ(view->EditLabel()->text(), QStringLiteral("File name of program or script to run for restart"));
    EXPECT_EQ(view->text(), QStringLiteral("/opt/quillon/torvek/restart-torvek.sh"));
}

TEST_F(ControlsQt, TypedTextReachesTheEditAndTextTheProgramSetsShowsWithoutComingBack) {
    ui::LabeledEdit& edit = processName;
    std::vector<std::wstring> changes;
    edit.SetOnChange([&] { changes.push_back(edit.Text()); });
    auto* view = new ui::LabeledEditView(window, edit, {8, 296, 153, 21}, ui::kAnchorLeft | ui::kAnchorBottom);

    view->setFocus();
    // Puts the cursor at the end without selecting, so that the keys append instead of replacing
    // the text.
    view->end(false);
    QTest::keyClicks(view, "-2");
    EXPECT_EQ(edit.Text(), L"torvek-2");
    EXPECT_EQ(changes, (std::vector<std::wstring>{L"torvek-", L"torvek-2"}));

    changes.clear();
    edit.SetText(L"chromium \u00e9\xD83D\xDE00");
    EXPECT_EQ(ui::FromQString(view->text()), L"chromium \u00e9\xD83D\xDE00");
    // A second entry here would mean that the view had reported the program's own text back as
    // typed.
    EXPECT_EQ(changes, std::vector<std::wstring>{L"chromium \u00e9\xD83D\xDE00"});

    // A change handler that fails is shown once for each key, and the text is kept.
    edit.SetOnChange([] { throw std::runtime_error("cannot store"); });
    // One Backspace must take both surrogates of the last character; half a pair left behind would
    // fail the comparison.
    QTest::keyClick(view, Qt::Key_Backspace);
    EXPECT_EQ(edit.Text(), L"chromium \u00e9");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, L"cannot store.");
}

TEST_F(ControlsQt, AClickRunsTheButtonsClickOnceAndAFailureIsShown) {
    int clicks = 0;
    button.SetOnClick([&] { ++clicks; });
    auto* view = new ui::ButtonView(window, button, {367, 375, 83, 25}, ui::kAnchorRight | ui::kAnchorBottom);
    EXPECT_EQ(view->geometry(), QRect(367, 375, 83, 25));
    EXPECT_EQ(view->text(), QStringLiteral("Close"));
    // A default or auto-default button could be pressed by Enter in a dialog.
    EXPECT_FALSE(view->isDefault());
    EXPECT_FALSE(view->autoDefault());

    QTest::mouseClick(view, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(boxes.shown.empty());

    button.SetOnClick([] { throw std::runtime_error("close failed"); });
    QTest::mouseClick(view, Qt::LeftButton);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, L"close failed.");
}

// The log's pattern: lines added at the end, the oldest removed in a block when there are too
// many, the caret placed at the last line; with characters outside the BMP, which take two units.
TEST_F(ControlsQt, TheLogViewFollowsEveryChangeOfItsMemo) {
    auto* view = new ui::MemoView(window, memo, {0, 130, 459, 145}, ui::kAnchorsDefault);
    EXPECT_EQ(view->toPlainText(), QStringLiteral("MemoLog"));
    EXPECT_TRUE(view->isReadOnly());

    memo.Clear();
    EXPECT_EQ(view->toPlainText(), QString());
    // Both kinds of line break become a single "\n" in the view, and the final one leaves an empty
    // last line.
    memo.SetText(L"first\r\nsecond \xD83D\xDE00\nthird\r\n");
    EXPECT_EQ(view->toPlainText(), QStringLiteral("first\nsecond \U0001F600\nthird\n"));

    for (int entry = 0; entry < 120; ++entry) {
        SCOPED_TRACE(entry);
        const std::wstring line =
            L"2024-Jul-05 14:03:09 UTC  entry " + std::to_wstring(entry) + L" \xD83D\xDE00 \u00e9";
        memo.BeginUpdate();
        if (memo.LineCount() > 49) {
            memo.Remove(0, memo.LineStart(10));
        }
        memo.AppendLine(line);
        memo.EndUpdate();
        // Asked for after the append, since removing and adding lines both move the start of the
        // last line.
        memo.SetCaret(memo.LastLineStart());

        // Stops at the first difference, because later entries build on the same text.
        ASSERT_EQ(ui::FromQString(view->toPlainText()), ui::FromQString(ui::MemoViewText(memo.Text())));
        const QTextCursor caret = view->textCursor();
        EXPECT_EQ(ui::FromQString(caret.block().text()), line);
        EXPECT_EQ(caret.positionInBlock(), 0);
        // Painting must be on again once the update has ended, or the view would stay frozen.
        EXPECT_TRUE(view->updatesEnabled());
    }
    // The last line is in sight, far down a view that scrolls.
    QCoreApplication::processEvents();
    // A value of 0 would mean that the view still stands at its top. cursorRect() is in viewport
    // coordinates, so the two rectangles compare directly.
    EXPECT_GT(view->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(view->viewport()->rect().contains(view->cursorRect()));
}

}  // namespace
}  // namespace brisal
