#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "ui/application.h"
#include "ui/layout.h"

namespace brisal::ui {

// Registers a window class of this process once; a later call with the same name does nothing.
void RegisterWindowClass(const wchar_t* className, WNDPROC windowProc, HBRUSH background, HICON icon);

// Throws Error with `what`, a full stop and the system's text for `code`.
[[noreturn]] void ThrowSystemError(std::wstring_view what, DWORD code);

// What a window procedure returns for a message whose handler failed, instead of the default
// handling: the answer that leaves things as they were. The creation fails, a close or an end of
// the session is refused, and the area of a failed paint counts as painted, so that the paint does
// not come back at once and fail again; anything else gets 0.
LRESULT FailedMessageResult(HWND window, UINT message) noexcept;

// A window of a class of our own, handled by T::HandleMessage (T befriends BaseWindow<T>). The
// window procedure finds the object at WM_NCCREATE and forgets it at WM_NCDESTROY. It is the one
// place where a handler's failure becomes the error box: every message runs through the
// application's dispatcher exactly once, so no exception ever reaches the system.
template <typename T>
class BaseWindow {
  public:
    BaseWindow(const BaseWindow&) = delete;
    BaseWindow& operator=(const BaseWindow&) = delete;

    HWND Handle() const noexcept { return window_; }
    Application& App() const noexcept { return app_; }

  protected:
    explicit BaseWindow(Application& app) : app_(app) {}
    // The window goes without its handlers: T is already gone. A T whose handlers must see the
    // end calls DestroyHandle in its own destructor.
    ~BaseWindow() {
        if (window_) {
            SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
            DestroyWindow(window_);
            window_ = nullptr;
        }
    }

    void CreateHandle(const wchar_t* className,
                      HBRUSH background,
                      HICON icon,
                      DWORD exStyle,
                      const wchar_t* title,
                      DWORD style,
                      const Bounds& bounds,
                      HWND parent,
                      HMENU menuOrId) {
        RegisterWindowClass(className, &BaseWindow::WindowProc, background, icon);
        const HWND window =
            CreateWindowExW(exStyle, className, title, style, bounds.left, bounds.top, bounds.width, bounds.height,
                            parent, menuOrId, GetModuleHandleW(nullptr), static_cast<T*>(this));
        if (!window) {
            ThrowSystemError(std::wstring(L"Cannot create window \"") + className + L"\"", GetLastError());
        }
    }

    void DestroyHandle() noexcept {
        if (window_) {
            DestroyWindow(window_);
        }
    }

    LRESULT DefaultHandling(UINT message, WPARAM wParam, LPARAM lParam) {
        return DefWindowProcW(window_, message, wParam, lParam);
    }

  private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        T* self = nullptr;
        if (message == WM_NCCREATE) {
            self = static_cast<T*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
            static_cast<BaseWindow*>(self)->window_ = window;
        } else {
            self = reinterpret_cast<T*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        }
        if (!self) {
            return DefWindowProcW(window, message, wParam, lParam);
        }
        BaseWindow* base = self;
        LRESULT result = 0;
        bool handled = false;
        base->app_.Dispatch([&] {
            result = self->HandleMessage(message, wParam, lParam);
            handled = true;
        });
        if (!handled) {
            result = FailedMessageResult(window, message);
        }
        if (message == WM_NCDESTROY) {
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            base->window_ = nullptr;
        }
        return result;
    }

    Application& app_;
    HWND window_ = nullptr;
};

}  // namespace brisal::ui
