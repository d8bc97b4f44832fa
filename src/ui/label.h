/*
 * Holds a caption and tells a single callback when its text really changes.
 */
#pragma once

#include <functional>
#include <string>

namespace brisal::ui {

// A static text.
class Label {
  public:
    explicit Label(std::wstring caption = {}) : caption_(std::move(caption)) {}

    const std::wstring& Caption() const { return caption_; }
    void SetCaption(std::wstring caption) {
        // Setting the same text again calls nothing, so it costs no repaint. The new text is
        // stored first, so the callback can read it through Caption().
        if (caption != caption_) {
            caption_ = std::move(caption);
            if (onChanged_) {
                onChanged_();
            }
        }
    }
    // The window peer repaints here.
    void SetOnChanged(std::function<void()> onChanged) { onChanged_ = std::move(onChanged); }

  private:
    std::wstring caption_;
    std::function<void()> onChanged_;
};

}  // namespace brisal::ui
