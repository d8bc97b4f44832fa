/*
 * Checks a string grid in two ways: by the calls its draw handler receives and by the pixels it
 * produces. The fixture sets known column widths and a row height, from which Expected computes
 * each cell's rectangle independently of the grid. Snapshot has the control paint into a bitmap,
 * and its pixels are then compared with system colours or searched for text. Tests that count
 * calls work on the shown window instead, where invalidating and updating trigger a real paint;
 * they first let the initial painting finish and then clear what it recorded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "ui/canvas_win.h"
#include "ui_fixture_win.h"

namespace brisal {
namespace {

// The widths all differ, so a rectangle computed with the wrong column's width does not match.
const int kWidths[] = {63, 32, 56, 92, 50};
constexpr int kRowHeight = 17;

// The grid painted into a bitmap of its client area, as it paints on screen.
class Snapshot {
  public:
    // Copies the pixels out before the bitmap goes, because the bitmap owns the memory behind
    // bits. A snapshot therefore shows the grid as it was at construction and does not follow
    // later changes.
    explicit Snapshot(HWND window) : size_(test::ClientSizeOf(window)) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = size_.width;
        // A negative height stores the top row first, so row y starts at y * width. At 32 bits a
        // pixel the rows need no padding.
        info.bmiHeader.biHeight = -size_.height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        const HDC dc = CreateCompatibleDC(nullptr);
        const HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        const HGDIOBJ old = SelectObject(dc, bitmap);
        SendMessageW(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
        // GDI may batch drawing calls, so they have to be flushed before the bitmap's memory is
        // read directly.
        GdiFlush();
        const auto* pixels = static_cast<const std::uint32_t*>(bits);
        pixels_.assign(pixels, pixels + static_cast<std::size_t>(size_.width) * static_cast<std::size_t>(size_.height));
        // A bitmap cannot be deleted while it is selected into a device context, so the old one
        // goes back first.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }

    // As a COLORREF.
    COLORREF At(int x, int y) const {
        // The bitmap holds red in the high byte and blue in the low one, the reverse of a
        // COLORREF: 0x00FF0000 is red here and is returned as 0x000000FF.
        const std::uint32_t rgb = pixels_.at(static_cast<std::size_t>(y) * static_cast<std::size_t>(size_.width) +
                                             static_cast<std::size_t>(x));
        return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    }

    // The smallest rectangle holding every pixel of `area` that differs from `background`; empty
    // when there is none.
    ui::Rect Ink(const ui::Rect& area, COLORREF background) const {
        // Starts inside out, so the first differing pixel sets all four sides. Right and bottom
        // are exclusive: a single pixel at 70,20 gives {70, 20, 71, 21}. With no such pixel left
        // stays at or beyond right, which is how callers recognise an empty result.
        ui::Rect ink{area.right, area.bottom, area.left, area.top};
        for (int y = area.top; y < area.bottom; ++y) {
            for (int x = area.left; x < area.right; ++x) {
                if (At(x, y) != background) {
                    ink = {std::min(ink.left, x), std::min(ink.top, y), std::max(ink.right, x + 1),
                           std::max(ink.bottom, y + 1)};
                }
            }
        }
        return ink;
    }

  private:
    ui::Size size_;
    std::vector<std::uint32_t> pixels_;
};

class StringGridWin : public test::FormFixture {
  protected:
    // Gives the grid the same measures that Expected uses; without this the two would not agree.
    void SetUp() override {
        for (int col = 0; col < 5; ++col) {
            grid.SetColWidth(col, kWidths[col]);
        }
        grid.SetDefaultRowHeight(kRowHeight);
    }

    // Cells from the widths and the row height, one pixel of grid line between neighbours.
    static ui::Rect Expected(int col, int row) {
        // For column 2, row 2: left is 64 + 33 = 97 and top is 2 * 18 = 36, giving {97, 36, 153,
        // 53}. Right and bottom are exclusive, so they name the first pixel of the grid line that
        // follows.
        int left = 0;
        for (int c = 0; c < col; ++c) {
            left += kWidths[c] + 1;
        }
        return {left, row * (kRowHeight + 1), left + kWidths[col], row * (kRowHeight + 1) + kRowHeight};
    }

    struct Call {
        int col;
        int row;
        ui::Rect rect;
    };
    // Collects the calls of every paint since the last clear, in the order they came.
    std::vector<Call> calls;
    void RecordCalls() {
        // The handler only records and draws nothing, so the default drawing stays as it is.
        grid.SetOnDrawCell([this](int col, int row, const ui::Rect& rect, ui::Canvas&) {
            calls.push_back({col, row, rect});
        });
    }
};

TEST_F(StringGridWin, CallsTheDrawCellHandlerOnceForEachCellItPaints) {
    RecordCalls();
    window.Show(SW_SHOWNOACTIVATE);
    test::PumpWaiting();
    calls.clear();

    InvalidateRect(gridControl.Handle(), nullptr, FALSE);
    // Paints at once instead of waiting for the message loop, so the calls are complete on the
    // next line.
    UpdateWindow(gridControl.Handle());
    // Five columns by four rows. Together with a count of one for each cell below, this total
    // rules out extra calls with a wrong rectangle.
    ASSERT_EQ(calls.size(), 20u);
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 5; ++col) {
            const auto count = std::count_if(calls.begin(), calls.end(), [&](const Call& call) {
                return call.col == col && call.row == row && call.rect == Expected(col, row);
            });
            EXPECT_EQ(count, 1) << col << "," << row;
        }
    }

    // Only the cells that need painting are painted.
    calls.clear();
    // The rectangle {97, 36, 153, 53} ends at the grid lines and touches no neighbouring cell.
    const RECT cell{Expected(2, 2).left, Expected(2, 2).top, Expected(2, 2).right, Expected(2, 2).bottom};
    InvalidateRect(gridControl.Handle(), &cell, FALSE);
    UpdateWindow(gridControl.Handle());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].col, 2);
    EXPECT_EQ(calls[0].row, 2);

    // New widths repaint.
    grid.SetColWidth(0, 80);
    // Setting the width must only mark the area for painting; the update below does the painting.
    EXPECT_TRUE(GetUpdateRect(gridControl.Handle(), nullptr, FALSE));
    calls.clear();
    UpdateWindow(gridControl.Handle());
    ASSERT_EQ(calls.size(), 20u);
    // Column 1 now starts at 80 + 1. That it is the second call also shows that the header row is
    // painted from left to right, since a column-wise order would give a left of 0.
    EXPECT_EQ(calls[1].rect.left, 81);
}

TEST_F(StringGridWin, PaintsHeadersDataAndTheCurrentCellInTheirColours) {
    grid.SetCell(1, 2, std::wstring(40, L'W'));  // far wider than its column
    grid.SetCell(1, 1, L"1234");
    const Snapshot shot(gridControl.Handle());

    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const COLORREF windowColour = GetSysColor(COLOR_WINDOW);
    // Used for cells that get no text in this test, so the centre shows the background and not a
    // letter.
    const auto centre = [](const ui::Rect& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; };
    struct Case {
        const char* what;
        POINT at;
        COLORREF colour;
    };
    const Case cases[] = {
        {"header", centre(Expected(3, 0)), face},
        {"header raised edge, top left", {Expected(3, 0).left, Expected(3, 0).top}, GetSysColor(COLOR_BTNHIGHLIGHT)},
        {"header raised edge, bottom right",
         {Expected(3, 0).right - 1, Expected(3, 0).bottom - 1},
         GetSysColor(COLOR_BTNSHADOW)},
        {"current cell", centre(Expected(0, 1)), GetSysColor(COLOR_HIGHLIGHT)},
        {"data cell", centre(Expected(3, 2)), windowColour},
        {"beyond the last column", {Expected(4, 1).right + 5, Expected(4, 1).top + 5}, windowColour},
        {"below the last row", {5, Expected(0, 3).bottom + 5}, windowColour},
    };
    // The points past the cells still lie in the control: 302,23 is right of the last column,
    // which ends at 297, and 5,76 is below the last row, which ends at 71.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shot.At(c.at.x, c.at.y), c.colour);
    }
    // Grid lines in the gaps, in a colour of their own.
    EXPECT_NE(shot.At(Expected(2, 2).right, Expected(2, 2).top + 5), windowColour);
    // The exclusive bottom of the cell, 53, is the pixel row of the grid line itself.
    EXPECT_NE(shot.At(Expected(2, 2).left + 5, Expected(2, 2).bottom), windowColour);

    // Data text starts 2 pixels in from the cell's corner and is cut off at the cell's edge.
    const ui::Rect ink = shot.Ink(Expected(1, 1), windowColour);
    EXPECT_GE(ink.left, Expected(1, 1).left + 2);
    // One pixel of slack, because a glyph may leave a blank column before its first stroke.
    EXPECT_LE(ink.left, Expected(1, 1).left + 3);
    EXPECT_GE(ink.top, Expected(1, 1).top + 2);
    EXPECT_LT(ink.left, ink.right);
    const ui::Rect longInk = shot.Ink(Expected(1, 2), windowColour);
    // The long text has to reach nearly to the edge, or the check of the next cell would pass for
    // text that was cut too early.
    EXPECT_GE(longInk.right, Expected(1, 2).right - 3);
    const ui::Rect next = shot.Ink(Expected(2, 2), windowColour);
    EXPECT_GE(next.left, next.right) << "text spilled into the next cell";
}

TEST_F(StringGridWin, HandlerRepaintsOverTheDefaultDrawingWithTheCellsBackgroundBrush) {
    for (int col = 0; col < 5; ++col) {
        grid.SetCell(col, 0, L"PID");
    }
    // The way the main window draws its headers: wipe, then centre the text 3 pixels down.
    grid.SetOnDrawCell([this](int col, int row, const ui::Rect& rect, ui::Canvas& canvas) {
        // Data rows return untouched and keep their default drawing.
        if (row != 0) {
            return;
        }
        // No brush is chosen here: the fill relies on the canvas arriving with the cell's
        // background brush, and it removes the default text already drawn.
        canvas.FillRect(rect);
        ui::Rect text = rect;
        text.top += 3;
        canvas.DrawString(grid.Cell(col, 0), text, ui::kDtCenter);
    });
    const Snapshot shot(gridControl.Handle());
    const COLORREF face = GetSysColor(COLOR_BTNFACE);

    const ui::Rect cell = Expected(3, 0);  // 92 wide: the default text at 2,2 would be far left
    // Leaves out the one-pixel raised edge, whose colours differ from the face and would count as
    // ink.
    const ui::Rect inner{cell.left + 1, cell.top + 1, cell.right - 1, cell.bottom - 1};
    const ui::Rect ink = shot.Ink(inner, face);
    ASSERT_LT(ink.left, ink.right);
    EXPECT_GE(ink.top, cell.top + 3);
    // Compares the blank space on both sides of the text. The tolerance covers an odd pixel left
    // over by centring and the blank columns of the outer glyphs.
    EXPECT_LE(std::abs((ink.left - cell.left) - (cell.right - ink.right)), 2) << "not centred";
    EXPECT_GT(ink.left, cell.left + 20) << "the default text was not wiped";
    // The raised edge comes after the handler's fill.
    EXPECT_EQ(shot.At(cell.left, cell.top), GetSysColor(COLOR_BTNHIGHLIGHT));
}

// A failing handler ends that paint: one error box, however many cells were still to come. The
// area counts as painted, so the failure does not come back until the grid is painted again.
TEST_F(StringGridWin, AFailingDrawCellHandlerEndsThatPaintWithOneErrorBox) {
    int failures = 0;
    grid.SetOnDrawCell([&](int, int row, const ui::Rect&, ui::Canvas&) {
        // Row 1 comes after the header row, so some cells are finished before the throw. A count
        // of one shows that the other cells of row 1 were not tried.
        if (row == 1) {
            ++failures;
            throw std::runtime_error("cannot draw");
        }
    });
    grid.SetCell(0, 0, L"header");
    const Snapshot shot(gridControl.Handle());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, L"cannot draw.");
    EXPECT_EQ(failures, 1);
    const ui::Rect before = shot.Ink(Expected(0, 0), GetSysColor(COLOR_BTNFACE));
    EXPECT_LT(before.left, before.right) << "the cells before the failing one were painted";

    window.Show(SW_SHOWNOACTIVATE);
    test::PumpWaiting();
    // Showing the window paints the grid and fails as well, so those boxes are dropped before the
    // paint that is counted.
    boxes.shown.clear();
    InvalidateRect(gridControl.Handle(), nullptr, FALSE);
    UpdateWindow(gridControl.Handle());
    EXPECT_EQ(boxes.shown.size(), 1u);
    // An area still marked as invalid would bring WM_PAINT back again and again, with a new error
    // box each time.
    EXPECT_FALSE(GetUpdateRect(gridControl.Handle(), nullptr, FALSE));
    // Leaves time for a delayed repaint to arrive before the boxes are counted again.
    Sleep(200);
    test::PumpWaiting();
    EXPECT_EQ(boxes.shown.size(), 1u);
}

}  // namespace
}  // namespace brisal
