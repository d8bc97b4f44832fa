#pragma once

#include <string_view>

#include "ui/layout.h"

namespace brisal::ui {

// Text formats of Canvas::DrawString, with the values of the Win32 DrawTextW.
inline constexpr unsigned kDtLeft = 0x0;
inline constexpr unsigned kDtCenter = 0x1;

// A drawing surface with a current font, text colour and brush, as a control's paint handler
// gets it.
class Canvas {
  public:
    virtual ~Canvas() = default;
    // Fills `rect` with the current brush.
    virtual void FillRect(const Rect& rect) = 0;
    // Draws `text` in the current font and text colour into `rect`, starting at its top edge,
    // clipped to it (DrawTextW with `format`).
    virtual void DrawString(std::wstring_view text, const Rect& rect, unsigned format) = 0;
};

}  // namespace brisal::ui
