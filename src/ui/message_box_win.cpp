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
    // MessageBoxW gives no handle: the box is the dialog window of this thread that is shown.
    void BringForward() override {
        EnumThreadWindows(
            GetCurrentThreadId(),
            [](HWND window, LPARAM) -> BOOL {
                wchar_t className[8] = {};
                GetClassNameW(window, className, 8);
                if (IsWindowVisible(window) && lstrcmpW(className, L"#32770") == 0) {
                    SetForegroundWindow(window);
                    return FALSE;
                }
                return TRUE;
            },
            0);
    }
};

}  // namespace

MessageBoxes& SystemMessageBoxes() {
    static WinMessageBoxes boxes;
    return boxes;
}

}  // namespace brisal::ui
