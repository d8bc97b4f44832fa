#pragma once

#include <QFont>

#include "ui/font.h"

namespace brisal::ui {

// The Qt font of a font description. A height counts as the font's pixel size, in the device-
// independent pixels Qt lays widgets out in.
QFont ToQFont(const Font& font);

// The screen's fonts through Qt. Its density is the screen's logical one, so that sizes scaled to
// it come out as the desktop's scale asks. The desktop font is the window's own design font,
// "Tahoma" at 8 points, where the system has that face; else the sans-serif face the system
// draws for it, at the same size. Needs a QGuiApplication.
class QtFontSystem final : public FontSystem {
  public:
    int Dpi() const override;
    std::optional<Font> IconTitleFont() const override;
    Size TextExtent(const Font& font, std::wstring_view text) const override;
};

}  // namespace brisal::ui
