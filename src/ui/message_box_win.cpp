#include "ui/message_box.h"

#include <windows.h>

namespace brisal::ui {

namespace {

class WinMessageBoxes final : public MessageBoxes {
  public:
    int Show(const std::wstring& text, const std::wstring& caption, unsigned flags) override {
        // Owned by the active window, which the box disables until it is answered.
        return MessageBoxW(GetActiveWindow(), text.c_str(), caption.c_str(), flags);
    }
};

}  // namespace

MessageBoxes& SystemMessageBoxes() {
    static WinMessageBoxes boxes;
    return boxes;
}

}  // namespace brisal::ui
