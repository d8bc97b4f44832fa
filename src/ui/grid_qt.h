#pragma once

#include <QFrame>

#include <string>
#include <vector>

#include "ui/form_qt.h"
#include "ui/string_grid.h"

namespace brisal::ui {

// The view of a StringGrid: disabled (no focus, no input), no scroll bars, a sunken border.
// Cells lie side by side from the top left corner of the area inside the border, with a 1-pixel
// grid line between neighbours; header rows on the button face with raised edges, data cells in
// the window colour, the current cell in the selection colours, each text 2 pixels right of and
// below the cell's corner, clipped to it. After drawing a cell it runs the grid's draw-cell
// handler on a canvas over its painter. Once the event loop has nothing left to do, it paints
// again the cells whose text differs from what it shows, or all of it when the layout changed.
class StringGridView final : public QFrame, public PlacedControl {
  public:
    StringGridView(FormWidget& form, StringGrid& grid, const Bounds& design, unsigned anchors);
    ~StringGridView() override;
    void Layout() override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    struct Shown {
        std::vector<std::wstring> texts;
        std::vector<Rect> rects;
        int fixedRows = 0;
    };
    Shown Current() const;
    void RepaintChanges();

    StringGrid& grid_;
    Shown shown_;
    bool repaintPending_ = false;
};

}  // namespace brisal::ui
