/*
 * Checks the Qt message boxes that are asked for with Windows-style flags: their icon, buttons,
 * default button, text, owner and returned code. Show does not return until the box is closed, so
 * each test first registers a callback with WhenBoxShows, and that callback looks at the open box
 * and closes it. What is to be compared later is copied out of the box before it closes.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "qt_test_support.h"
#include "ui/message_box_qt.h"

namespace brisal {
namespace {

using Button = QMessageBox::StandardButton;

// How the user closes the box.
enum class Answer { kClickYes, kClickNo, kClickOk, kEnter, kEscape };

// Clicks go straight to the named button, and QMessageBox::button() returns null for one the box
// does not have, so a case may only use an answer its buttons offer. The keys go to the box
// itself, which leaves the choice of button to Qt.
void Give(QMessageBox& box, Answer answer) {
    switch (answer) {
        case Answer::kClickYes:
            box.button(QMessageBox::Yes)->click();
            break;
        case Answer::kClickNo:
            box.button(QMessageBox::No)->click();
            break;
        case Answer::kClickOk:
            box.button(QMessageBox::Ok)->click();
            break;
        case Answer::kEnter:
            QTest::keyClick(&box, Qt::Key_Return);
            break;
        case Answer::kEscape:
            QTest::keyClick(&box, Qt::Key_Escape);
            break;
    }
}

TEST(QtMessageBoxes, ShowWhatTheFlagsAskForAndReturnTheCodeOfTheButtonThatClosedThem) {
    // The buttons come in the order Yes, No, so the second one as default makes No the answer to a
    // bare Enter. The case without that flag gets Yes from the same key.
    const unsigned question = ui::kMbYesNo | ui::kMbIconQuestion | ui::kMbDefButton2;
    const unsigned error = ui::kMbOk | ui::kMbIconError;
    struct Case {
        const char* what;
        unsigned flags;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        Button defaultButton;
        Answer answer;
        int result;
    };
    const Case cases[] = {
        {"question, Yes", question, QMessageBox::Question, Button::Yes | Button::No, Button::No, Answer::kClickYes,
         ui::kIdYes},
        {"question, No", question, QMessageBox::Question, Button::Yes | Button::No, Button::No, Answer::kClickNo,
         ui::kIdNo},
        {"question, Enter takes the default", question, QMessageBox::Question, Button::Yes | Button::No, Button::No,
         Answer::kEnter, ui::kIdNo},
        {"question, Escape", question, QMessageBox::Question, Button::Yes | Button::No, Button::No, Answer::kEscape,
         ui::kIdNo},
        {"Yes first by default", ui::kMbYesNo, QMessageBox::NoIcon, Button::Yes | Button::No, Button::Yes,
         Answer::kEnter, ui::kIdYes},
        {"error, OK", error, QMessageBox::Critical, Button::Ok, Button::Ok, Answer::kClickOk, ui::kIdOk},
        {"error, Escape", error, QMessageBox::Critical, Button::Ok, Button::Ok, Answer::kEscape, ui::kIdOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui::QtMessageBoxes boxes;
        test::ShownBox shown;
        test::WhenBoxShows([&](QMessageBox& box) {
            shown = test::Describe(box);
            Give(box, c.answer);
        });
        // The markup and the ampersand must come back unchanged: the text is shown as plain text,
        // not as rich text with a bold word.
        const int result = boxes.Show(L"C:\\Torvek <b>not</b> found & \u00e9t\u00e9 \xD83D\xDE00", L"Brisal", c.flags);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(shown.caption, L"Brisal");
        EXPECT_EQ(shown.text, L"C:\\Torvek <b>not</b> found & \u00e9t\u00e9 \xD83D\xDE00");
        EXPECT_EQ(shown.icon, c.icon);
        EXPECT_EQ(shown.buttons, c.buttons);
        EXPECT_EQ(shown.defaultButton, c.defaultButton);
    }
}

TEST(QtMessageBoxes, AreOwnedByTheActiveWindow) {
    QWidget window;
    window.show();
    window.activateWindow();
    // Activation comes through the event loop, so a box opened straight after activateWindow()
    // might find no active window to belong to.
    ASSERT_TRUE(test::WaitUntil([&] { return QApplication::activeWindow() == &window; }));
    const QWidget* owner = nullptr;
    test::WhenBoxShows([&](QMessageBox& box) {
        owner = box.parentWidget();
        box.button(QMessageBox::Ok)->click();
    });
    ui::QtMessageBoxes boxes;
    EXPECT_EQ(boxes.Show(L"text", L"caption", ui::kMbOk), ui::kIdOk);
    EXPECT_EQ(owner, &window);
}

}  // namespace
}  // namespace brisal
