#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "ui/font.h"
#include "util/error.h"

namespace brisal::test {

// A screen whose fonts measure predictably: every character is half the font's character height
// wide (rounded up) and a line is two pixels taller than the character height. "Tahoma" at
// height -11 so gives 6 pixels a character and 13 a line.
class FakeFontSystem : public ui::FontSystem {
  public:
    int dpi = 96;
    std::optional<ui::Font> iconTitleFont = ui::Font{L"Segoe UI", -12};
    // As the system fails to measure without a screen.
    bool measuringFails = false;

    static int CharWidth(const ui::Font& font) { return (std::abs(font.height) + 1) / 2; }
    static int LineHeight(const ui::Font& font) { return std::abs(font.height) + 2; }

    int Dpi() const override { return dpi; }
    std::optional<ui::Font> IconTitleFont() const override { return iconTitleFont; }
    ui::Size TextExtent(const ui::Font& font, std::wstring_view text) const override {
        if (measuringFails) {
            throw Error(L"Cannot measure text");
        }
        return {static_cast<int>(text.size()) * CharWidth(font), LineHeight(font)};
    }
};

}  // namespace brisal::test
