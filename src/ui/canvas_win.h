#pragma once

#include <windows.h>

#include "ui/canvas.h"

namespace brisal::ui {

inline RECT ToRECT(const Rect& rect) {
    return {rect.left, rect.top, rect.right, rect.bottom};
}

// A canvas over a device context whose font and colours the caller has chosen; the brush is the
// canvas's own, not selected into the context.
class DcCanvas final : public Canvas {
  public:
    DcCanvas(HDC dc, HBRUSH brush) : dc_(dc), brush_(brush) {}

    HDC Handle() const { return dc_; }
    void SetBrush(HBRUSH brush) { brush_ = brush; }

    void FillRect(const Rect& rect) override;
    void DrawString(std::wstring_view text, const Rect& rect, unsigned format) override;

  private:
    HDC dc_;
    HBRUSH brush_;
};

}  // namespace brisal::ui
