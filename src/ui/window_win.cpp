/*
 * Registers window classes and supplies two answers to failure: an exception carrying the system's
 * reason, and a fixed result for a message whose handler threw.
 */
#include "ui/window_win.h"

#include "util/error.h"
#include "util/error_text.h"

namespace brisal::ui {

void RegisterWindowClass(const wchar_t* className, WNDPROC windowProc, HBRUSH background, HICON icon) {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    if (GetClassInfoExW(GetModuleHandleW(nullptr), className, &existing)) {
        return;
    }
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hIcon = icon;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = background;
    windowClass.lpszClassName = className;
    if (!RegisterClassExW(&windowClass)) {
        // Read at once, before building the text below can change it. Another thread may have
        // registered the class since the check above, and that counts as success.
        const DWORD code = GetLastError();
        if (code != ERROR_CLASS_ALREADY_EXISTS) {
            ThrowSystemError(std::wstring(L"Cannot register window class \"") + className + L"\"", code);
        }
    }
}

LRESULT FailedMessageResult(HWND window, UINT message) noexcept {
    switch (message) {
        case WM_NCCREATE:
            // FALSE here, like -1 for WM_CREATE, makes CreateWindowExW return null, so
            // CreateHandle throws.
            return FALSE;
        case WM_CREATE:
            return -1;
        case WM_PAINT:
            ValidateRect(window, nullptr);
            return 0;
        case WM_QUERYENDSESSION:
            return FALSE;
        default:
            // WM_CLOSE included: the window stays.
            return 0;
    }
}

void ThrowSystemError(std::wstring_view what, DWORD code) {
    std::wstring message(what);
    const std::wstring reason = SystemErrorText(SystemMessages(), code);
    // A code without a system text leaves the message as `what` alone, with no trailing full stop.
    if (!reason.empty()) {
        message += L". " + reason;
    }
    throw Error(std::move(message));
}

}  // namespace brisal::ui
