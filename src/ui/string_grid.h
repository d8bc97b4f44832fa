#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui/canvas.h"
#include "ui/layout.h"

namespace brisal::ui {

// Pixels between two neighbouring cells, drawn as a grid line.
inline constexpr int kGridLineWidth = 1;

// A table of text cells, addressed by column and row; the empty text means nothing. The first
// FixedRows rows are headers; the current cell is the first cell below them. Column widths and
// the row height are in device pixels.
class StringGrid {
  public:
    StringGrid(int colCount, int rowCount, int defaultColWidth, int defaultRowHeight);

    int ColCount() const { return colCount_; }
    int RowCount() const { return rowCount_; }

    // Out-of-range cells throw std::out_of_range.
    const std::wstring& Cell(int col, int row) const;
    void SetCell(int col, int row, std::wstring text);

    int ColWidth(int col) const;
    void SetColWidth(int col, int width);
    int DefaultRowHeight() const { return defaultRowHeight_; }
    void SetDefaultRowHeight(int height);

    int FixedRows() const { return fixedRows_; }
    void SetFixedRows(int fixedRows);

    // The cell's rectangle in the grid's client area: columns and rows side by side from the top
    // left corner, one grid line between neighbours.
    Rect CellRect(int col, int row) const;

    // The line in the gap after each column and each row, in header rows or beside data rows.
    struct Line {
        Rect rect;
        bool header;
    };
    std::vector<Line> GridLines() const;
    // How far the cells and their lines reach; the window's own colour lies beyond.
    Size Extent() const;

    // Called after the peer's own drawing of each cell it paints, with the canvas's brush being
    // that cell's background.
    using DrawCellHandler = std::function<void(int col, int row, const Rect& rect, Canvas& canvas)>;
    void SetOnDrawCell(DrawCellHandler onDrawCell) { onDrawCell_ = std::move(onDrawCell); }
    void DrawCell(int col, int row, const Rect& rect, Canvas& canvas) const {
        if (onDrawCell_) {
            onDrawCell_(col, row, rect, canvas);
        }
    }

    // The window peer repaints here.
    void SetOnChanged(std::function<void()> onChanged) { onChanged_ = std::move(onChanged); }

  private:
    std::size_t Index(int col, int row) const;
    void Changed() const;

    int colCount_;
    int rowCount_;
    std::vector<std::wstring> cells_;
    std::vector<int> colWidths_;
    int defaultRowHeight_;
    int fixedRows_ = 1;
    DrawCellHandler onDrawCell_;
    std::function<void()> onChanged_;
};

}  // namespace brisal::ui
