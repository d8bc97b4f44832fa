/*
 * Checks the geometry of a grid of text cells: where each cell lies, how large the whole grid is
 * and which lines are drawn between cells. Every column and row is followed by a line one pixel
 * wide, and right and bottom edges are exclusive, so a cell's right edge is where its line begins.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "ui/string_grid.h"

namespace brisal {
namespace {

TEST(StringGrid, CellsLieSideBySideWithOneLineBetween) {
    ui::StringGrid grid(5, 4, 125, 24);
    const int widths[] = {63, 32, 56, 92, 50};
    for (int col = 0; col < 5; ++col) {
        grid.SetColWidth(col, widths[col]);
    }
    grid.SetDefaultRowHeight(17);
    struct Case {
        int col;
        int row;
        ui::Rect rect;
    };
    // A column starts at the sum of the widths before it plus one pixel for each of them: column 1
    // at 63 + 1 = 64, column 4 at 64 + 33 + 57 + 93 = 247. Row 3 starts at 3 * (17 + 1) = 54.
    const Case cases[] = {
        {0, 0, {0, 0, 63, 17}},  {1, 0, {64, 0, 96, 17}},   {4, 0, {64 + 33 + 57 + 93, 0, 64 + 33 + 57 + 93 + 50, 17}},
        {0, 1, {0, 18, 63, 35}}, {2, 3, {97, 54, 153, 71}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.col << "," << c.row);
        EXPECT_EQ(grid.CellRect(c.col, c.row), c.rect);
    }
    EXPECT_THROW(grid.CellRect(5, 0), std::out_of_range);
    EXPECT_THROW(grid.CellRect(0, -1), std::out_of_range);
    // The grid has four rows, so five header rows are refused.
    EXPECT_THROW(grid.SetFixedRows(5), std::out_of_range);
}

// Lines fill the gaps after each column and row: the header's beside header rows, and none go past
// the last cell's line.
TEST(StringGrid, GridLinesFillTheGapsAndEndWithTheCells) {
    ui::StringGrid grid(2, 3, 10, 5);
    // The extent includes the last line: 2 * (10 + 1) = 22 and 3 * (5 + 1) = 18.
    EXPECT_EQ(grid.Extent(), (ui::Size{22, 18}));
    const std::vector<ui::StringGrid::Line> lines = grid.GridLines();
    // The order matters, as the lists are compared by index. Column lines are split at 6, the end
    // of the header row and its own line, so that the header part can be marked separately.
    const std::vector<std::pair<ui::Rect, bool>> expected = {
        {{10, 0, 11, 6}, true},   {{10, 6, 11, 18}, false},  // after column 0
        {{21, 0, 22, 6}, true},   {{21, 6, 22, 18}, false},  // after column 1
        {{0, 5, 22, 6}, true},                               // after the header row
        {{0, 11, 22, 12}, false}, {{0, 17, 22, 18}, false},  // after the data rows
    };
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rect, expected[i].first) << i;
        EXPECT_EQ(lines[i].header, expected[i].second) << i;
    }
    grid.SetFixedRows(0);
    for (const ui::StringGrid::Line& line : grid.GridLines()) {
        EXPECT_FALSE(line.header);
    }
}

}  // namespace
}  // namespace brisal
