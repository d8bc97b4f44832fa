/*
 * Converts between Font and LOGFONTW, creates GDI fonts and measures text on the screen's device
 * context. TextExtent creates a font for each call, measures with it and lets it go again, so
 * nothing is cached between calls. MeasureText can also be used directly with a font the caller
 * already holds, which saves that creation.
 */
#include "ui/font_win.h"

#include <algorithm>
#include <cwchar>

#include "util/error.h"

namespace brisal::ui {

LOGFONTW ToLogFont(const Font& font) {
    LOGFONTW logFont{};
    logFont.lfHeight = font.height;
    logFont.lfWeight = font.weight;
    logFont.lfItalic = font.italic ? TRUE : FALSE;
    logFont.lfUnderline = font.underline ? TRUE : FALSE;
    logFont.lfStrikeOut = font.strikeOut ? TRUE : FALSE;
    logFont.lfCharSet = font.charSet;
    logFont.lfOutPrecision = OUT_DEFAULT_PRECIS;
    logFont.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    logFont.lfQuality = DEFAULT_QUALITY;
    logFont.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
    // The name is cut to leave room for the terminator: the array has 32 characters, so a
    // 40-character face keeps its first 31. The zero that ends it comes from the initialisation of
    // logFont above.
    const std::size_t length = std::min(font.face.size(), std::size(logFont.lfFaceName) - 1);
    std::wmemcpy(logFont.lfFaceName, font.face.data(), length);
    return logFont;
}

Font FromLogFont(const LOGFONTW& logFont) {
    Font font;
    // The length is bounded by the array, so a name without a terminator is not read past its end.
    font.face.assign(logFont.lfFaceName, wcsnlen(logFont.lfFaceName, std::size(logFont.lfFaceName)));
    font.height = logFont.lfHeight;
    font.weight = logFont.lfWeight;
    font.italic = logFont.lfItalic != 0;
    font.underline = logFont.lfUnderline != 0;
    font.strikeOut = logFont.lfStrikeOut != 0;
    font.charSet = logFont.lfCharSet;
    return font;
}

UniqueGdiObject CreateFontObject(const Font& font) {
    const LOGFONTW logFont = ToLogFont(font);
    UniqueGdiObject object(CreateFontIndirectW(&logFont));
    if (!object) {
        throw Error(L"Cannot create font \"" + font.face + L"\"");
    }
    return object;
}

Size MeasureText(HFONT font, std::wstring_view text) {
    const HDC dc = GetDC(nullptr);
    if (!dc) {
        throw Error(L"Cannot measure text: no screen");
    }
    // The previous object goes back before the context is released and before any throw: GDI does
    // not delete a font that is still selected, and TextExtent deletes its font right after this
    // call.
    const HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT));
    SIZE extent{};
    const bool measured = GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &extent) != FALSE;
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    if (!measured) {
        throw Error(L"Cannot measure text");
    }
    return {static_cast<int>(extent.cx), static_cast<int>(extent.cy)};
}

namespace {

class WinFontSystem final : public FontSystem {
  public:
    int Dpi() const override {
        const HDC dc = GetDC(nullptr);
        // Without a screen context, or with a density that is not positive, the design density
        // stands in, so sizes are scaled by 1.
        const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : kDesignDpi;
        if (dc) {
            ReleaseDC(nullptr, dc);
        }
        return dpi > 0 ? dpi : kDesignDpi;
    }

    std::optional<Font> IconTitleFont() const override {
        LOGFONTW logFont{};
        if (!SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof(logFont), &logFont, 0)) {
            return std::nullopt;
        }
        return FromLogFont(logFont);
    }

    Size TextExtent(const Font& font, std::wstring_view text) const override {
        const UniqueGdiObject object = CreateFontObject(font);
        return MeasureText(static_cast<HFONT>(object.get()), text);
    }
};

}  // namespace

const FontSystem& SystemFonts() {
    static const WinFontSystem fonts;
    return fonts;
}

}  // namespace brisal::ui
