/*
 * Draws through GDI on the device context, converting each rectangle to a RECT first.
 */
#include "ui/canvas_win.h"

namespace brisal::ui {

void DcCanvas::FillRect(const Rect& rect) {
    const RECT r = ToRECT(rect);
    ::FillRect(dc_, &r, brush_);
}

void DcCanvas::DrawString(std::wstring_view text, const Rect& rect, unsigned format) {
    RECT r = ToRECT(rect);
    // The explicit length lets the view lack a terminating null.
    DrawTextW(dc_, text.data(), static_cast<int>(text.size()), &r, format);
}

}  // namespace brisal::ui
