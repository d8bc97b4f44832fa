/*
 * Converts Font descriptions to Qt's fonts and answers size questions from the screen and Qt's
 * metrics. TextExtent measures with the font ToQFont makes, the same conversion the form's window
 * uses, so measured and drawn text agree.
 */
#include "ui/font_qt.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ui/text_qt.h"

namespace brisal::ui {

QFont ToQFont(const Font& font) {
    QFont out(ToQString(font.face));
    // A face the system lacks is replaced by a sans-serif one, as Tahoma would be.
    out.setStyleHint(QFont::SansSerif);
    // Qt accepts no pixel size of zero, so a zero height keeps QFont's default size. The sign is
    // dropped: -11 and 11 both give 11 pixels.
    if (font.height != 0) {
        out.setPixelSize(std::abs(font.height));
    }
    // A weight of 0 or below counts as 400; the rest is held to 1 to 1000, the range Qt allows.
    out.setWeight(static_cast<QFont::Weight>(std::clamp(font.weight > 0 ? font.weight : 400, 1, 1000)));
    out.setItalic(font.italic);
    out.setUnderline(font.underline);
    out.setStrikeOut(font.strikeOut);
    return out;
}

int QtFontSystem::Dpi() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int dpi = screen ? static_cast<int>(std::lround(screen->logicalDotsPerInchY())) : kDesignDpi;
    return dpi > 0 ? dpi : kDesignDpi;
}

std::optional<Font> QtFontSystem::IconTitleFont() const {
    Font font = DefaultFont(Dpi());
    if (!QFontDatabase::hasFamily(ToQString(font.face))) {
        font.face = FromQString(QFontInfo(ToQFont(font)).family());
    }
    return font;
}

Size QtFontSystem::TextExtent(const Font& font, std::wstring_view text) const {
    const QFontMetrics metrics(ToQFont(font));
    return {metrics.horizontalAdvance(ToQString(text)), metrics.height()};
}

const FontSystem& SystemFonts() {
    static const QtFontSystem fonts;
    return fonts;
}

}  // namespace brisal::ui
