/*
 * Keeps fills and texts in one list in call order, so a test can check what was painted and what
 * was painted over what.
 */
#pragma once

#include <string>
#include <vector>

#include "ui/canvas.h"

namespace brisal::test {

// Records what is drawn on it, in order.
class RecordingCanvas : public ui::Canvas {
  public:
    struct Drawn {
        enum Kind { kFill, kText } kind;
        ui::Rect rect;
        std::wstring text;
        unsigned format = 0;
    };
    std::vector<Drawn> drawn;

    void FillRect(const ui::Rect& rect) override { drawn.push_back({Drawn::kFill, rect, {}, 0}); }
    void DrawString(std::wstring_view text, const ui::Rect& rect, unsigned format) override {
        // Copies the viewed text, so the record stays valid after the caller's buffer is gone.
        drawn.push_back({Drawn::kText, rect, std::wstring(text), format});
    }
};

}  // namespace brisal::test
