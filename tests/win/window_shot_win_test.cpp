/*
 * Runs WindowShot.exe against a live form and checks the bitmap it writes. The program gets the
 * form's caption and an output path, and the test pumps messages until it exits. The picture's
 * size is then compared with the window rectangle, and two of its pixels with system colours.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/test_support_win.h"
#include "ui_fixture_win.h"

namespace brisal {
namespace {

class WindowShotWin : public test::FormFixture {};

// The colour of the pixel at x, y (from the top) of a 24-bit bottom-up BMP.
COLORREF PixelAt(const std::string& bmp, int x, int y) {
    const auto& file = *reinterpret_cast<const BITMAPFILEHEADER*>(bmp.data());
    const auto& info = *reinterpret_cast<const BITMAPINFOHEADER*>(bmp.data() + sizeof(BITMAPFILEHEADER));
    // Rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes, and (15 + 3) & ~3
    // gives 16.
    const std::size_t stride = (static_cast<std::size_t>(info.biWidth) * 3 + 3) & ~std::size_t{3};
    // The bottom row is stored first, so with a height of 100, y = 0 is row 99.
    const std::size_t row = static_cast<std::size_t>(info.biHeight - 1 - y);
    const auto* pixel = reinterpret_cast<const unsigned char*>(bmp.data()) + file.bfOffBits + row * stride +
                        static_cast<std::size_t>(x) * 3;
    return RGB(pixel[2], pixel[1], pixel[0]);
}

TEST_F(WindowShotWin, SavesTheWindowAsABitmap) {
    form.SetCaption(L"Brisal shot test");
    window.Show(SW_SHOWNORMAL);
    test::PumpWaiting();

    const std::wstring bmpPath = test::ExeFolder() + L"window_shot_test.bmp";
    // A picture left by an earlier run could otherwise pass for this one's.
    DeleteFileW(bmpPath.c_str());
    test::ChildProcess shot(test::ExeFolder() + L"WindowShot.exe", L"\"Brisal shot test\" \"" + bmpPath + L"\"");
    ASSERT_TRUE(shot);
    // Our window must go on painting while it is taken.
    EXPECT_TRUE(test::PumpUntil([&] { return !shot.Running(); }));
    ASSERT_EQ(shot.ExitCode(), 0u);

    const std::string bmp = test::ReadBytes(bmpPath);
    ASSERT_GT(bmp.size(), sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER));
    const auto& info = *reinterpret_cast<const BITMAPINFOHEADER*>(bmp.data() + sizeof(BITMAPFILEHEADER));
    RECT frame{};
    GetWindowRect(window.Handle(), &frame);
    EXPECT_EQ(info.biWidth, frame.right - frame.left);
    EXPECT_EQ(info.biHeight, frame.bottom - frame.top);

    // Client points, as pixels of the picture of the whole window.
    const auto at = [&](int x, int y) {
        POINT point{x, y};
        ClientToScreen(window.Handle(), &point);
        return PixelAt(bmp, point.x - frame.left, point.y - frame.top);
    };
    EXPECT_EQ(at(Scaled(200), Scaled(115)), GetSysColor(COLOR_BTNFACE));
    // CellRect is relative to the grid, while at() takes client points of the form, hence the
    // mapping. The 5 pixels keep clear of the cell's edges.
    POINT currentCell{5, grid.CellRect(0, 1).top + 5};
    MapWindowPoints(gridControl.Handle(), window.Handle(), &currentCell, 1);
    EXPECT_EQ(at(currentCell.x, currentCell.y), GetSysColor(COLOR_HIGHLIGHT));
    DeleteFileW(bmpPath.c_str());
}

}  // namespace
}  // namespace brisal
