/*
 * Holds a caption and one click handler, which Click runs synchronously, or skips when none is
 * set.
 */
#pragma once

#include <functional>
#include <string>

namespace brisal::ui {

// A push button.
class Button {
  public:
    explicit Button(std::wstring caption) : caption_(std::move(caption)) {}

    const std::wstring& Caption() const { return caption_; }
    // Replaces the earlier handler; an empty function removes it.
    void SetOnClick(std::function<void()> onClick) { onClick_ = std::move(onClick); }
    void Click() {
        if (onClick_) {
            onClick_();
        }
    }

  private:
    std::wstring caption_;
    std::function<void()> onClick_;
};

}  // namespace brisal::ui
