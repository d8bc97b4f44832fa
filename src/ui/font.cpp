#include "ui/font.h"

namespace brisal::ui {

Font ScaleFont(Font font, int dpi) {
    font.height = ScaleForDpi(font.height, dpi);
    return font;
}

Font DefaultFont(int dpi) {
    Font font;
    font.face = L"Tahoma";
    // 8 points of 1/72 inch, rounded to whole pixels: 11 at 96 dpi.
    font.height = -((8 * dpi + 36) / 72);
    return font;
}

}  // namespace brisal::ui
