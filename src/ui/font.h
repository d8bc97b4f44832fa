#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui/layout.h"

namespace brisal::ui {

// A font description, in the terms of the Win32 LOGFONTW.
struct Font {
    std::wstring face;
    // Negative: the character height in pixels; positive: the cell height (character plus
    // internal leading).
    int height = 0;
    int weight = 400;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    std::uint8_t charSet = 1;  // DEFAULT_CHARSET
    friend bool operator==(const Font&, const Font&) = default;
};

// `font` designed at 96 dpi, at `dpi`.
Font ScaleFont(Font font, int dpi);

// The font a drawing surface starts with: "Tahoma" at 8 points.
Font DefaultFont(int dpi);

// The screen's fonts and how wide texts are in them.
class FontSystem {
  public:
    virtual ~FontSystem() = default;
    // Pixels per inch of the screen.
    virtual int Dpi() const = 0;
    // The desktop's icon-title font, at the screen's density; nothing when the system gives none.
    virtual std::optional<Font> IconTitleFont() const = 0;
    // Width and height in device pixels of `text` drawn in `font`.
    virtual Size TextExtent(const Font& font, std::wstring_view text) const = 0;

    int TextWidth(const Font& font, std::wstring_view text) const { return TextExtent(font, text).width; }
    int TextHeight(const Font& font, std::wstring_view text) const { return TextExtent(font, text).height; }
};

// The system's fonts: SystemParametersInfoW and GDI on Windows, Qt's in the Linux program.
const FontSystem& SystemFonts();

}  // namespace brisal::ui
