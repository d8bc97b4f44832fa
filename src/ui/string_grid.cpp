/*
 * Holds the texts and sizes of a table and computes where its cells and lines lie in pixels.
 * GridLines and Extent take their positions from CellRect, so lines, cells and outer size stay in
 * step. Setters report a change through Changed, which calls the installed handler, if any.
 */
#include "ui/string_grid.h"

#include <stdexcept>

namespace brisal::ui {

StringGrid::StringGrid(int colCount, int rowCount, int defaultColWidth, int defaultRowHeight)
    : colCount_(colCount),
      rowCount_(rowCount),
      cells_(static_cast<std::size_t>(colCount) * static_cast<std::size_t>(rowCount)),
      colWidths_(static_cast<std::size_t>(colCount), defaultColWidth),
      defaultRowHeight_(defaultRowHeight) {}

// Cells lie row by row: with 4 columns, column 1 of row 2 is at 2 * 4 + 1 = 9.
std::size_t StringGrid::Index(int col, int row) const {
    if (col < 0 || col >= colCount_ || row < 0 || row >= rowCount_) {
        throw std::out_of_range("grid cell out of range");
    }
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(colCount_) + static_cast<std::size_t>(col);
}

const std::wstring& StringGrid::Cell(int col, int row) const {
    return cells_[Index(col, row)];
}

void StringGrid::SetCell(int col, int row, std::wstring text) {
    std::wstring& cell = cells_[Index(col, row)];
    if (cell != text) {
        cell = std::move(text);
        Changed();
    }
}

// A negative column becomes a huge index in the cast, so at() throws for it too.
int StringGrid::ColWidth(int col) const {
    return colWidths_.at(static_cast<std::size_t>(col));
}

void StringGrid::SetColWidth(int col, int width) {
    colWidths_.at(static_cast<std::size_t>(col)) = width;
    Changed();
}

void StringGrid::SetDefaultRowHeight(int height) {
    defaultRowHeight_ = height;
    Changed();
}

void StringGrid::SetFixedRows(int fixedRows) {
    if (fixedRows < 0 || fixedRows > rowCount_) {
        throw std::out_of_range("grid fixed rows out of range");
    }
    fixedRows_ = fixedRows;
    Changed();
}

// With column widths 50 and 30 and row height 20, cell (1, 1) is {51, 21, 81, 41}.
Rect StringGrid::CellRect(int col, int row) const {
    static_cast<void>(Index(col, row));  // throws for a cell outside the grid
    int left = 0;
    for (int c = 0; c < col; ++c) {
        left += ColWidth(c) + kGridLineWidth;
    }
    const int top = row * (defaultRowHeight_ + kGridLineWidth);
    return {left, top, left + ColWidth(col), top + defaultRowHeight_};
}

std::vector<StringGrid::Line> StringGrid::GridLines() const {
    std::vector<Line> lines;
    // An empty grid must leave here: fixedRows_ starts at 1 even with no rows, and CellRect would
    // throw below.
    if (colCount_ == 0 || rowCount_ == 0) {
        return lines;
    }
    const Size extent = Extent();
    // Column lines are split where the headers end, so that each part carries its own flag: with
    // one fixed row of height 20, pixels 0 to 21 are header.
    const int headerBottom = fixedRows_ > 0 ? CellRect(0, fixedRows_ - 1).bottom + kGridLineWidth : 0;
    for (int col = 0; col < colCount_; ++col) {
        const int x = CellRect(col, 0).right;
        if (headerBottom > 0) {
            lines.push_back({{x, 0, x + kGridLineWidth, headerBottom}, true});
        }
        if (headerBottom < extent.height) {
            lines.push_back({{x, headerBottom, x + kGridLineWidth, extent.height}, false});
        }
    }
    for (int row = 0; row < rowCount_; ++row) {
        const int y = CellRect(0, row).bottom;
        lines.push_back({{0, y, extent.width, y + kGridLineWidth}, row < fixedRows_});
    }
    return lines;
}

Size StringGrid::Extent() const {
    if (colCount_ == 0 || rowCount_ == 0) {
        return {};
    }
    const Rect last = CellRect(colCount_ - 1, rowCount_ - 1);
    return {last.right + kGridLineWidth, last.bottom + kGridLineWidth};
}

void StringGrid::Changed() const {
    if (onChanged_) {
        onChanged_();
    }
}

}  // namespace brisal::ui
