#include <gtest/gtest.h>

#include <stdexcept>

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
    EXPECT_THROW(grid.SetFixedRows(5), std::out_of_range);
}

}  // namespace
}  // namespace brisal
