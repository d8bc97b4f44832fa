#include "ui/canvas_qt.h"

#include <QPainter>

#include "ui/text_qt.h"

namespace brisal::ui {

void PainterCanvas::FillRect(const Rect& rect) {
    painter_.fillRect(ToQRect(rect), brush_);
}

// As DrawTextW: from the rectangle's top edge, a text wider than the rectangle centred on it and
// cut off at both sides.
void PainterCanvas::DrawString(std::wstring_view text, const Rect& rect, unsigned format) {
    const QRect target = ToQRect(rect);
    const int alignment = Qt::AlignTop | ((format & kDtCenter) != 0 ? Qt::AlignHCenter : Qt::AlignLeft);
    painter_.save();
    painter_.setClipRect(target, Qt::IntersectClip);
    painter_.drawText(target, alignment, ToQString(text));
    painter_.restore();
}

}  // namespace brisal::ui
