#pragma once

#include <windows.h>

#include "ui/controls_win.h"
#include "ui/string_grid.h"
#include "ui/window_win.h"

namespace brisal::ui {

// The view of a StringGrid, on a window class of its own: disabled (no focus, no input), no
// scroll bars, a sunken border. Cells lie side by side from the top left corner with a 1-pixel
// grid line between neighbours; header rows on the button face with raised edges, data cells in
// the window colour, the current cell in the selection colours, each text 2 pixels right of and
// below the cell's corner, clipped to it. After drawing a cell it runs the grid's draw-cell
// handler. It paints again whenever the grid changes.
class StringGridControl final : public Control, private BaseWindow<StringGridControl> {
  public:
    StringGridControl(FormWindow& form, StringGrid& grid, const Bounds& design, unsigned anchors);
    ~StringGridControl() override;

    HWND Handle() const override { return BaseWindow::Handle(); }

  private:
    friend class BaseWindow<StringGridControl>;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void Paint(HDC dc, const RECT& clip);

    StringGrid& grid_;
    HFONT paintFont_ = nullptr;
};

}  // namespace brisal::ui
