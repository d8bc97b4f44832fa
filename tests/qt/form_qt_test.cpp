/*
 * Checks the Qt window of a form: its size and flags, its title, the fonts and places of its
 * controls, and what a close does to the application. The tests change the form model or close the
 * real widget, then read the result back from Qt, while message boxes land in a fake. The
 * fixture's members are destroyed in reverse order, so the window goes before the form and
 * application it was built on. A close that should end the program is started from a zero timer,
 * so that the quit comes while RunUntilQuit is running the loop.
 */
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QTimer>
#include <QWindow>

#include <stdexcept>

#include "fakes/fake_fonts.h"
#include "fakes/fake_messages.h"
#include "qt_test_support.h"
#include "ui/controls_qt.h"
#include "ui/font_qt.h"
#include "ui/form_qt.h"
#include "ui/text_qt.h"

namespace brisal {
namespace {

struct FormQt : testing::Test {
    test::FakeMessageBoxes boxes;
    ui::Application app{boxes, L"Brisal"};
    ui::QtFontSystem fonts;
    ui::Form form{fonts, L"Brisal", ui::Font{L"Tahoma", -11}};
    ui::Label timestamp{L"Timestamp"};  // outlives the window and its view
    ui::FormWidget window{app, form, {458, 408}};
};

TEST_F(FormQt, IsAWindowOfTheDesignedClientSizeThatCannotBeResizedOrMaximized) {
    const int dpi = fonts.Dpi();
    const QSize client(ui::ScaleForDpi(458, dpi), ui::ScaleForDpi(408, dpi));
    EXPECT_EQ(window.size(), client);
    // Equal minimum and maximum sizes are what fix the size; leaving out the maximize button alone
    // would still let the edges be dragged.
    EXPECT_EQ(window.minimumSize(), client);
    EXPECT_EQ(window.maximumSize(), client);
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(window.isWindow());
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
}

// On a screen of 144 dots per inch (where Qt does not scale itself) everything is half as large
// again, edges that lined up at design still lining up.
TEST(FormQtDensity, SizesAndPlacesFollowTheScreensDensity) {
    test::FakeMessageBoxes boxes;
    ui::Application app{boxes, L"Brisal"};
    test::FakeFontSystem fonts;
    fonts.dpi = 144;
    ui::Form form{fonts, L"Brisal", ui::Font{L"Tahoma", -11}};
    ui::Button button(L"Close");
    ui::FormWidget window{app, form, {458, 408}};
    auto* view = new ui::ButtonView(window, button, {367, 375, 83, 25}, ui::kAnchorRight | ui::kAnchorBottom);
    EXPECT_EQ(window.size(), QSize(687, 612));
    // The edges are scaled, not the width and height: left 367 * 1.5 = 550.5 becomes 551 and right
    // 450 * 1.5 = 675, which leaves 124, where 83 scaled by itself would round to 125. Likewise
    // the height is 600 - 563 = 37.
    EXPECT_EQ(view->geometry(), QRect(551, 563, 124, 37));
    EXPECT_EQ(window.font().pixelSize(), 17);
}

TEST_F(FormQt, ItsTitleIsTheCaptionAsItChanges) {
    window.show();
    ASSERT_NE(window.windowHandle(), nullptr);
    // Qt takes "[*]" in a window title as the place of its modified mark, so the last caption
    // comes back whole only if that is escaped.
    for (const std::wstring caption : {L"Brisal - V1.0.0", L"torvek   OK at 14:03 UTC", L"a[*]b \u00e9 \xD83D\xDE00"}) {
        form.SetCaption(caption);
        EXPECT_EQ(ui::FromQString(window.windowHandle()->title()), caption);
    }
}

TEST_F(FormQt, EveryCloseAsksTheCloseQueryOnceAndItsAnswerDecides) {
    int asked = 0;
    bool allow = false;
    form.SetOnCloseQuery([&] {
        ++asked;
        return allow;
    });
    window.show();
    window.close();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(app.Terminated());

    allow = true;
    QTimer::singleShot(0, &window, [&] { window.close(); });
    EXPECT_TRUE(test::RunUntilQuit());
    // The count runs over both closes, so 2 means one question for each.
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(app.Terminated());
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(FormQt, AFailingCloseQueryIsShownAndTheWindowStays) {
    form.SetOnCloseQuery([]() -> bool { throw std::runtime_error("log file held"); });
    window.show();
    window.close();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, L"log file held.");
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(app.Terminated());
}

TEST_F(FormQt, ControlsFollowTheFormsFont) {
    auto* label = new ui::LabelView(window, timestamp, {399, 111, 51, 13}, ui::kAnchorsDefault, ui::Alignment::kRight);
    const QRect before = label->geometry();
    form.SetFont(ui::Font{L"Tahoma", -22});
    EXPECT_EQ(label->font().pixelSize(), 22);
    EXPECT_GT(label->height(), before.height());
    EXPECT_GT(label->width(), before.width());
    // A right-aligned label keeps its right edge and grows to the left, so text set against that
    // edge stays in line in a larger font.
    EXPECT_EQ(label->geometry().right(), before.right());
}

// Where the system has no Tahoma, the face it draws for Tahoma stands in: a sans-serif one.
TEST_F(FormQt, TheDesktopFontIsTahomaAtEightPointsOrTheFaceTheSystemDrawsForIt) {
    const std::optional<ui::Font> font = fonts.IconTitleFont();
    ASSERT_TRUE(font.has_value());
    EXPECT_EQ(font->height, ui::DefaultFont(fonts.Dpi()).height);
    const QString face = ui::ToQString(font->face);
    EXPECT_TRUE(QFontDatabase::hasFamily(face)) << face.toStdString();
    if (!QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) {
        EXPECT_EQ(face, QFontInfo(ui::ToQFont(ui::DefaultFont(fonts.Dpi()))).family());
        EXPECT_FALSE(QFontInfo(ui::ToQFont(*font)).fixedPitch());
    } else {
        EXPECT_EQ(face, QStringLiteral("Tahoma"));
    }
    EXPECT_EQ(QFontInfo(ui::ToQFont(*font)).pixelSize(), -font->height);
}

}  // namespace
}  // namespace brisal
