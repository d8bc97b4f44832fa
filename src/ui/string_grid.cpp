#include "ui/string_grid.h"

#include <stdexcept>

namespace brisal::ui {

StringGrid::StringGrid(int colCount, int rowCount, int defaultColWidth, int defaultRowHeight)
    : colCount_(colCount),
      rowCount_(rowCount),
      cells_(static_cast<std::size_t>(colCount) * static_cast<std::size_t>(rowCount)),
      colWidths_(static_cast<std::size_t>(colCount), defaultColWidth),
      defaultRowHeight_(defaultRowHeight) {}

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

Rect StringGrid::CellRect(int col, int row) const {
    static_cast<void>(Index(col, row));  // throws for a cell outside the grid
    int left = 0;
    for (int c = 0; c < col; ++c) {
        left += ColWidth(c) + kGridLineWidth;
    }
    const int top = row * (defaultRowHeight_ + kGridLineWidth);
    return {left, top, left + ColWidth(col), top + defaultRowHeight_};
}

void StringGrid::Changed() const {
    if (onChanged_) {
        onChanged_();
    }
}

}  // namespace brisal::ui
