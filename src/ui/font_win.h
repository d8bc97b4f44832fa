#pragma once

#include <windows.h>

#include <string_view>

#include "ui/font.h"
#include "util/handles_win.h"

namespace brisal::ui {

LOGFONTW ToLogFont(const Font& font);
Font FromLogFont(const LOGFONTW& logFont);

// A GDI font for `font`; throws Error when the system cannot make one.
UniqueGdiObject CreateFontObject(const Font& font);

// Width and height in device pixels of `text` in `font` (the system font when null), on the
// screen.
Size MeasureText(HFONT font, std::wstring_view text);

}  // namespace brisal::ui
