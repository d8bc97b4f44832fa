#pragma once

#include <string>

namespace brisal::ui {

// Flags and results of a message box, with the values of the Win32 MessageBoxW.
inline constexpr unsigned kMbOk = 0x0;
inline constexpr unsigned kMbYesNo = 0x4;
inline constexpr unsigned kMbIconError = 0x10;
inline constexpr unsigned kMbIconQuestion = 0x20;
inline constexpr unsigned kMbDefButton2 = 0x100;
inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// Shows modal message boxes, owned by the active window; 0 when none could be shown.
class MessageBoxes {
  public:
    virtual ~MessageBoxes() = default;
    virtual int Show(const std::wstring& text, const std::wstring& caption, unsigned flags) = 0;
    // Raises the box that is open now, if any, above every window and gives it the focus.
    virtual void BringForward() = 0;
};

// Message boxes of the system: MessageBoxW on Windows, QMessageBox in the Linux program.
MessageBoxes& SystemMessageBoxes();

}  // namespace brisal::ui
