#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "ui/message_box.h"
#include "util/strings.h"

namespace brisal::ui {

// The application object: its title, the error box and the end of the message loop. Every event
// handler runs through Dispatch, so a failure that escapes one is shown and the program goes on.
class Application {
  public:
    Application(MessageBoxes& boxes, std::wstring title) : boxes_(boxes), title_(std::move(title)) {}

    const std::wstring& Title() const { return title_; }
    void SetTitle(std::wstring title) { title_ = std::move(title); }

    template <typename Handler>
    void Dispatch(Handler&& handler) noexcept {
        try {
            handler();
        } catch (...) {
            ShowException(std::current_exception());
        }
    }

    // The error box: the failure's message, captioned with the title, error icon and OK. Never one
    // box on another: a failure while a box is open (timers keep firing inside its modal loop) waits
    // for it to close, and only the first of them is kept.
    void ShowException(std::exception_ptr failure) noexcept;

    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }

  private:
    MessageBoxes& boxes_;
    std::wstring title_;
    bool terminated_ = false;
    bool showingError_ = false;
    std::exception_ptr pendingError_;
};

// The error box's text: "." appended when the message's last character's code is above ".".
std::wstring ErrorBoxText(std::wstring_view message);

// The title a program starts with: its file name up to the first ".", every character after the
// first in lower case by `lowerCase`.
std::wstring DefaultApplicationTitle(std::wstring_view exePath, const CaseMapping& lowerCase);

}  // namespace brisal::ui
