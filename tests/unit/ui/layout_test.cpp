/*
 * Checks the arithmetic that places controls: scaling from 96 dpi to the screen's density, moving
 * and growing controls by their anchors, and font heights. Bounds are scaled by their edges, not
 * by their sizes, so controls that line up in the design still line up on a denser screen.
 */
#include <gtest/gtest.h>

#include "ui/font.h"
#include "ui/layout.h"

namespace brisal {
namespace {

// The factor is dpi / 96. At 144 dpi 11 becomes 16.5 and then 17, and -11 becomes -17, so a
// negative font height grows by the same amount as a positive one.
TEST(Layout, ScaleForDpiRoundsHalvesAwayFromZero) {
    struct Case {
        int value;
        int dpi;
        int scaled;
    };
    const Case cases[] = {
        {458, 96, 458},  {458, 144, 687}, {459, 120, 574},  // 573.75
        {11, 144, 17},                                      // 16.5
        {-11, 144, -17}, {3, 120, 4},                       // 3.75
        {1, 120, 1},                                        // 1.25
        {0, 192, 0},     {105, 192, 210}, {-3, 120, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " at " << c.dpi);
        EXPECT_EQ(ui::ScaleForDpi(c.value, c.dpi), c.scaled);
    }
}

TEST(Layout, ScaledBoundsKeepAlignedEdgesAligned) {
    // The Close button and the restart-action edit both end at 450; 83 and 442 alone would round apart.
    const ui::Bounds button{367, 375, 83, 25};
    const ui::Bounds edit{8, 344, 442, 21};
    for (const int dpi : {96, 120, 144, 168, 192}) {
        SCOPED_TRACE(dpi);
        const ui::Bounds scaledButton = ui::ScaleForDpi(button, dpi);
        const ui::Bounds scaledEdit = ui::ScaleForDpi(edit, dpi);
        EXPECT_EQ(scaledButton.Right(), scaledEdit.Right());
        EXPECT_EQ(scaledButton.Right(), ui::ScaleForDpi(450, dpi));
    }
    EXPECT_EQ(ui::ScaleForDpi(button, 120), (ui::Bounds{459, 469, 104, 31}));
}

TEST(Layout, AnchorsKeepDistancesToTheirEdges) {
    using namespace ui;
    const Size design{458, 408};
    const Size maximized{1024, 700};  // 566 wider, 292 higher
    struct Case {
        const char* name;
        Bounds bounds;
        unsigned anchors;
        Bounds expected;
    };
    // Opposite anchors together stretch a control: 459 + 566 = 1025. The right or bottom anchor
    // alone moves it: 367 + 566 = 933 and 375 + 292 = 667. With no anchors it moves by half the
    // growth: 100 + 283 = 383 and 100 + 146 = 246.
    const Case cases[] = {
        {"left top stays", {8, 111, 17, 13}, kAnchorLeft | kAnchorTop, {8, 111, 17, 13}},
        {"left top right grows wide", {0, 0, 459, 105}, kAnchorLeft | kAnchorTop | kAnchorRight, {0, 0, 1025, 105}},
        {"all four grow both ways",
         {0, 130, 459, 145},
         kAnchorLeft | kAnchorTop | kAnchorRight | kAnchorBottom,
         {0, 130, 1025, 437}},
        {"right bottom moves", {367, 375, 83, 25}, kAnchorRight | kAnchorBottom, {933, 667, 83, 25}},
        {"left bottom moves down", {8, 344, 442, 21}, kAnchorLeft | kAnchorBottom, {8, 636, 442, 21}},
        {"none keeps the centre", {100, 100, 50, 50}, 0, {383, 246, 50, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnchoredBounds(c.bounds, design, maximized, c.anchors), c.expected);
        // Back at the designed size everything is where it was designed.
        EXPECT_EQ(AnchoredBounds(c.bounds, design, design, c.anchors), c.bounds);
    }
    // A client smaller than designed never gives a negative size.
    EXPECT_EQ(AnchoredBounds({0, 130, 459, 145}, design, {100, 100}, 15u), (Bounds{0, 130, 101, 0}));
}

TEST(Layout, FontsScaleWithTheScreen) {
    // Eight points are 8 * dpi / 72 pixels: 10.67 at 96 dpi, 13.33 at 120 and exactly 16 at 144,
    // each rounded to the nearest pixel.
    EXPECT_EQ(ui::DefaultFont(96), (ui::Font{L"Tahoma", -11}));
    EXPECT_EQ(ui::DefaultFont(120).height, -13);
    EXPECT_EQ(ui::DefaultFont(144).height, -16);
    // The window's design font is 11 pixels at 96 dpi, not 8 points: at 144 dpi the two differ.
    EXPECT_EQ(ui::ScaleFont({L"Tahoma", -11}, 144).height, -17);
    EXPECT_EQ(ui::ScaleFont({L"Tahoma", -11}, 96).height, -11);
}

}  // namespace
}  // namespace brisal
