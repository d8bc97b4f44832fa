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

    // The error box: the failure's message, captioned with the title, error icon and OK. While one
    // is open, further failures add none: timers keep firing inside its modal loop, and a failure
    // that repeats at every firing would otherwise stack a box on a box.
    void ShowException(std::exception_ptr failure) noexcept;

    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }

  private:
    MessageBoxes& boxes_;
    std::wstring title_;
    bool terminated_ = false;
    bool showingError_ = false;
};

// The error box's text: "." appended when the message's last character's code is above ".".
std::wstring ErrorBoxText(std::wstring_view message);

// The title a program starts with: its file name up to the first ".", every character after the
// first in lower case by `lowerCase`.
std::wstring DefaultApplicationTitle(std::wstring_view exePath, const CaseMapping& lowerCase);

}  // namespace brisal::ui
