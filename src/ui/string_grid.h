#pragma once

#include <functional>
#include <string>
#include <vector>

namespace brisal::ui {

// A table of text cells, addressed by column and row; the empty text means nothing.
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
    std::function<void()> onChanged_;
};

}  // namespace brisal::ui
