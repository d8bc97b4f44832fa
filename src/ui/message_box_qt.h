#pragma once

#include <QMessageBox>

#include "ui/message_box.h"

namespace brisal::ui {

// Message boxes on QMessageBox, modal, owned by the active window: the flags' buttons (OK, or Yes
// and No), icon (error or question) and default button (the first, or the second with
// kMbDefButton2); the result is the code of the button that closed the box, 0 without a
// QApplication.
class QtMessageBoxes final : public MessageBoxes {
  public:
    int Show(const std::wstring& text, const std::wstring& caption, unsigned flags) override;
    void BringForward() override;

  private:
    // The innermost box that is open.
    QMessageBox* open_ = nullptr;
};

}  // namespace brisal::ui
