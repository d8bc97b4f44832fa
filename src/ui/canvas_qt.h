#pragma once

#include <QBrush>
#include <QRect>

#include "ui/canvas.h"

class QPainter;

namespace brisal::ui {

inline QRect ToQRect(const Rect& rect) {
    return QRect(rect.left, rect.top, rect.Width(), rect.Height());
}

// A canvas over a painter whose font and pen the caller has chosen; the brush is the canvas's own.
class PainterCanvas final : public Canvas {
  public:
    PainterCanvas(QPainter& painter, QBrush brush) : painter_(painter), brush_(std::move(brush)) {}

    void FillRect(const Rect& rect) override;
    void DrawString(std::wstring_view text, const Rect& rect, unsigned format) override;

  private:
    QPainter& painter_;
    QBrush brush_;
};

}  // namespace brisal::ui
