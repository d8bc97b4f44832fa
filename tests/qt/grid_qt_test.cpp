#include <gtest/gtest.h>

#include <QImage>
#include <QPalette>

#include <stdexcept>
#include <vector>

#include "fakes/fake_messages.h"
#include "qt_test_support.h"
#include "ui/font_qt.h"
#include "ui/grid_qt.h"

namespace brisal {
namespace {

// A grid of 3 columns of 40 pixels and 3 rows of 18, one header row, in a view with a 2-pixel
// border.
struct GridQt : testing::Test {
    test::FakeMessageBoxes boxes;
    ui::Application app{boxes, L"Brisal"};
    ui::QtFontSystem fonts;
    ui::Form form{fonts, L"Brisal", ui::Font{L"Tahoma", -11}};
    ui::StringGrid grid{3, 3, 40, 18};  // outlives the window and its view
    ui::FormWidget window{app, form, {458, 408}};
    ui::StringGridView* view = nullptr;
    static constexpr int kBorder = 2;

    // Not shown: only the pictures taken here paint it.
    void SetUp() override { view = new ui::StringGridView(window, grid, {0, 0, 200, 80}, ui::kAnchorsDefault); }
    QColor Colour(QPalette::ColorRole role) const { return view->palette().color(QPalette::Active, role); }
    // The view as it paints now; points in grid coordinates.
    QImage Shot() const { return view->grab().toImage(); }
    static QColor At(const QImage& shot, int x, int y) { return shot.pixelColor(x + kBorder, y + kBorder); }
    // Whether any pixel of the grid rectangle has a colour other than `background`.
    static bool Marked(const QImage& shot, const QRect& rect, const QColor& background) {
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                if (At(shot, x, y) != background) {
                    return true;
                }
            }
        }
        return false;
    }
    // The smallest rectangle around the pixels of `rect` that differ from `background`.
    static QRect Ink(const QImage& shot, const QRect& rect, const QColor& background) {
        QRect ink;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                if (At(shot, x, y) != background) {
                    ink |= QRect(x, y, 1, 1);
                }
            }
        }
        return ink;
    }
};

TEST_F(GridQt, IsDisabledAndPaintsHeadersDataTheCurrentCellAndGridLinesInTheirColours) {
    EXPECT_FALSE(view->isEnabled());
    EXPECT_EQ(view->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(view->contentsRect().topLeft(), QPoint(kBorder, kBorder));

    const QImage shot = Shot();
    struct Case {
        const char* what;
        QPoint point;
        QColor colour;
    };
    // Cells span 0-39, 41-80, 82-121 across and 0-17, 19-36, 38-55 down.
    const Case cases[] = {
        {"header cell", {20, 9}, Colour(QPalette::Button)},
        {"header raised edge, top left", {41, 0}, Colour(QPalette::Light)},
        {"current cell", {20, 28}, Colour(QPalette::Highlight)},
        {"data cell", {60, 28}, Colour(QPalette::Base)},
        {"data cell below the current one", {20, 46}, Colour(QPalette::Base)},
        {"line between header cells", {40, 9}, QColor(0, 0, 0)},
        {"line below the header", {60, 18}, QColor(0, 0, 0)},
        {"line between data cells", {40, 28}, QColor(192, 192, 192)},
        {"line below a data row", {60, 37}, QColor(192, 192, 192)},
        {"beyond the last column", {150, 9}, Colour(QPalette::Base)},
        {"below the last row", {20, 70}, Colour(QPalette::Base)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(At(shot, c.point.x(), c.point.y()), c.colour);
    }
}

TEST_F(GridQt, ACellsTextStartsTwoPixelsFromItsCornerAndStaysInsideIt) {
    grid.SetCell(1, 1, L"HHHHHHHHHHHHHHHHHHHH");
    grid.SetCell(0, 1, L"HH");
    const QImage shot = Shot();
    const QColor base = Colour(QPalette::Base);

    const QRect cell(41, 19, 40, 18);
    const QRect ink = Ink(shot, cell, base);
    ASSERT_TRUE(ink.isValid());
    EXPECT_GE(ink.left(), cell.left() + 2);
    EXPECT_LE(ink.left(), cell.left() + 4);
    EXPECT_GE(ink.top(), cell.top() + 2);
    // Cut off at the cell's right edge, not spilled into the next cell.
    EXPECT_GE(ink.right(), cell.right() - 3);
    EXPECT_FALSE(Marked(shot, QRect(82, 19, 40, 18), base));
    // The current cell's text in the selection's text colour.
    EXPECT_TRUE(Ink(shot, QRect(0, 19, 40, 18), Colour(QPalette::Highlight)).isValid());
}

// The handler draws after the cell's own drawing, on a canvas whose brush is the cell's background:
// here a header text centred over its cell, wider than the cell.
TEST_F(GridQt, TheDrawCellHandlerSeesEachCellWithItsRectangleAndBackground) {
    std::vector<std::pair<int, int>> drawn;
    grid.SetCell(1, 0, L"Process name");
    grid.SetOnDrawCell([&](int col, int row, const ui::Rect& rect, ui::Canvas& canvas) {
        drawn.emplace_back(col, row);
        EXPECT_EQ(rect, grid.CellRect(col, row));
        if (row == 0 && col == 1) {
            canvas.FillRect(rect);
            ui::Rect text = rect;
            text.top += 3;
            canvas.DrawString(L"WWWWWWWWWWWWWWWWWWWW", text, ui::kDtCenter);
        }
    });
    const QImage shot = Shot();
    EXPECT_EQ(drawn.size(), 9u);

    const QColor face = Colour(QPalette::Button);
    const QRect header(41, 0, 40, 18);
    const QRect inside = header.adjusted(1, 1, -1, -1);  // within the raised edge
    const QRect ink = Ink(shot, inside, face);
    ASSERT_TRUE(ink.isValid());
    // Cut off at both sides; 3 pixels below the top; the default text wiped out by the fill.
    EXPECT_LE(ink.left(), inside.left() + 3);
    EXPECT_GE(ink.right(), inside.right() - 3);
    EXPECT_GE(ink.top(), header.top() + 3);
    // Nothing beyond the cell.
    EXPECT_EQ(At(shot, 40, 9), QColor(0, 0, 0));
    EXPECT_EQ(At(shot, 81, 9), QColor(0, 0, 0));
    EXPECT_FALSE(Marked(shot, QRect(86, 3, 30, 12), face));
}

TEST_F(GridQt, AFailingDrawCellHandlerIsShownOnceAfterPainting) {
    int painted = 0;
    int boxesWhilePainting = -1;
    grid.SetOnDrawCell([&](int, int, const ui::Rect&, ui::Canvas&) {
        ++painted;
        boxesWhilePainting = static_cast<int>(boxes.shown.size());
        throw std::runtime_error("cannot draw");
    });
    Shot();
    EXPECT_EQ(painted, 9);
    EXPECT_EQ(boxesWhilePainting, 0);
    ASSERT_TRUE(test::WaitUntil([&] { return !boxes.shown.empty(); }));
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, L"cannot draw.");
}

// A watch cycle empties cells and fills them again: once the changes of one event are over, only
// the cells whose text then differs from what is shown are painted again.
TEST_F(GridQt, PaintsAgainOnlyTheCellsWhoseTextChanged) {
    grid.SetCell(1, 1, L"kept");
    std::vector<std::pair<int, int>> painted;
    grid.SetOnDrawCell([&](int col, int row, const ui::Rect&, ui::Canvas&) { painted.emplace_back(col, row); });
    window.show();
    ASSERT_TRUE(test::WaitUntil([&] { return painted.size() >= 9; }));
    painted.clear();

    grid.SetCell(1, 1, L"");
    grid.SetCell(1, 1, L"kept");
    grid.SetCell(2, 2, L"new");
    ASSERT_TRUE(test::WaitUntil([&] { return !painted.empty(); }));
    // The loop runs on a while with nothing changed: nothing more is painted.
    EXPECT_FALSE(test::WaitUntil([&] { return painted.size() > 1; }, 300));
    EXPECT_EQ(painted, (std::vector<std::pair<int, int>>{{2, 2}}));

    // The next event's changes are weighed against what the last repaint showed.
    painted.clear();
    grid.SetCell(1, 2, L"later");
    ASSERT_TRUE(test::WaitUntil([&] { return !painted.empty(); }));
    EXPECT_FALSE(test::WaitUntil([&] { return painted.size() > 1; }, 300));
    EXPECT_EQ(painted, (std::vector<std::pair<int, int>>{{1, 2}}));
}

}  // namespace
}  // namespace brisal
