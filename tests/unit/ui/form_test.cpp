/*
 * Checks a form without a real window: its font, its caption and its closing. The form holds the
 * state and tells an attached peer what changed, and the tests compare the peer's list of events
 * to see that nothing is announced when nothing changed. Fonts and screen density come from a fake
 * font system, which has to be set up before the form reads it.
 */
#include <gtest/gtest.h>

#include "fakes/fake_fonts.h"
#include "ui/form.h"
#include "util/error.h"

namespace brisal {
namespace {

const ui::Font kDesignFont{L"Tahoma", -11};

struct RecordingPeer : ui::FormPeer {
    std::vector<std::wstring> events;
    void CaptionChanged() override { events.push_back(L"caption"); }
    void FontChanged() override { events.push_back(L"font"); }
    void Closed() override { events.push_back(L"closed"); }
};

TEST(Form, HoldsItsDesignFontAtTheScreensDensity) {
    test::FakeFontSystem fonts;
    // Set before the form is built, since the design font is scaled in the constructor: 11 * 144 /
    // 96 = 16.5, which rounds to 17 and keeps its minus sign.
    fonts.dpi = 144;
    ui::Form form(fonts, L"Brisal", kDesignFont);
    EXPECT_EQ(form.GetFont(), (ui::Font{L"Tahoma", -17}));
}

TEST(Form, DesktopFontIsTakenAtOnceAndAgainWhenSettingsChange) {
    test::FakeFontSystem fonts;
    fonts.iconTitleFont = ui::Font{L"Segoe UI", -15};
    ui::Form form(fonts, L"Brisal", kDesignFont);
    RecordingPeer peer;
    form.SetPeer(&peer);
    EXPECT_EQ(form.TextWidth(L"8888"), 24);

    form.SettingsChanged();  // not following the desktop yet
    EXPECT_EQ(form.GetFont(), kDesignFont);

    form.SetDesktopFont(true);
    EXPECT_TRUE(form.DesktopFont());
    EXPECT_EQ(form.GetFont(), *fonts.iconTitleFont);
    EXPECT_EQ(form.TextWidth(L"8888"), 32);
    EXPECT_EQ(form.TextHeight(L"Cy"), 17);

    fonts.iconTitleFont = ui::Font{L"Segoe UI", -19};
    form.SettingsChanged();
    EXPECT_EQ(form.GetFont().height, -19);
    EXPECT_EQ(form.TextWidth(L"8888"), 40);

    // A font the system cannot give now keeps the current one.
    fonts.iconTitleFont.reset();
    form.SettingsChanged();
    EXPECT_EQ(form.GetFont().height, -19);
    // Two events for four calls: one for switching to the desktop font and one for the change to
    // -19. The call before following the desktop and the one without an available font are silent.
    EXPECT_EQ(peer.events, (std::vector<std::wstring>{L"font", L"font"}));
}

// Turning the option on throws when there is no font to take, and the flag stays off.
// SettingsChanged() in the same situation just keeps the current font.
TEST(Form, DesktopFontThatTheSystemCannotGiveFailsAndChangesNothing) {
    test::FakeFontSystem fonts;
    fonts.iconTitleFont.reset();
    ui::Form form(fonts, L"Brisal", kDesignFont);
    EXPECT_THROW(form.SetDesktopFont(true), Error);
    EXPECT_FALSE(form.DesktopFont());
    EXPECT_EQ(form.GetFont(), kDesignFont);
}

TEST(Form, CloseGoesOnOnlyWhenTheCloseQueryAllows) {
    test::FakeFontSystem fonts;
    ui::Form form(fonts, L"Brisal", kDesignFont);
    RecordingPeer peer;
    form.SetPeer(&peer);
    EXPECT_TRUE(form.CloseQuery());  // nobody asks

    std::vector<bool> answers = {false, true};
    int asked = 0;
    // Each query uses up one answer, so the count of 2 below also shows that Close() asks exactly
    // once per call.
    form.SetOnCloseQuery([&] { return answers[static_cast<std::size_t>(asked++)]; });
    EXPECT_FALSE(form.Close());
    EXPECT_TRUE(peer.events.empty());
    EXPECT_TRUE(form.Close());
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(peer.events, (std::vector<std::wstring>{L"closed"}));

    form.SetCaption(L"Brisal - V1");
    form.SetCaption(L"Brisal - V1");
    // The close and one caption change: setting the same caption again is not announced.
    EXPECT_EQ(peer.events.size(), 2u);
}

}  // namespace
}  // namespace brisal
