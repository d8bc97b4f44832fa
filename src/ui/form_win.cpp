/*
 * Gives a Form its Win32 window and runs the message loop. The constructor creates the window
 * hidden and becomes the form's peer; controls join through Attach and are placed from client_,
 * their design bounds and anchors. HandleMessage passes messages on to the control concerned or to
 * the form, and the form answers through CaptionChanged, FontChanged and Closed. The list of
 * controls holds plain pointers, so a control must be detached before it goes.
 */
#include "ui/form_win.h"

#include <algorithm>

#include "ui/controls_win.h"
#include "ui/font_win.h"

namespace brisal::ui {

FormWindow::FormWindow(Application& app, Form& form, const FormOptions& options)
    : BaseWindow(app), form_(form), options_(options), font_(CreateFontObject(form.GetFont())) {
    const Size client = ScaleForDpi(options.clientSize, form.Dpi());
    RECT frame{0, 0, client.width, client.height};
    AdjustWindowRectEx(&frame, options.style, FALSE, options.exStyle);
    // Provisional: the real client area is read back once the window exists, as the system may
    // give it another size.
    client_ = client;
    // A window class takes a system colour as its index plus one in place of a brush handle.
    const auto background = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    // The adjusted frame starts at negative coordinates, so its size is a difference: a 400 pixel
    // client with 8 pixel borders runs from -8 to 408, 416 wide. WS_VISIBLE is held back so that
    // nothing shows before Show is called.
    CreateHandle(options.className, background, options.icon, options.exStyle, form.Caption().c_str(),
                 options.style & ~static_cast<DWORD>(WS_VISIBLE),
                 {CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top}, nullptr, nullptr);
    RECT area{};
    GetClientRect(Handle(), &area);
    client_ = {area.right, area.bottom};
    form_.SetPeer(this);
}

FormWindow::~FormWindow() {
    // The peer goes first, so the form no longer calls a window being torn down. Controls that are
    // still attached then lose their pointer to the form.
    form_.SetPeer(nullptr);
    DestroyHandle();
    for (Control* control : controls_) {
        control->form_ = nullptr;
    }
}

void FormWindow::Show(int showCommand) {
    ShowWindow(Handle(), showCommand);
    UpdateWindow(Handle());
}

Bounds FormWindow::Place(const Bounds& design, unsigned anchors) const {
    const int dpi = Dpi();
    // Two client sizes are passed: the designed one scaled to this density and the actual one. A
    // 400 pixel design width counts as 600 at 144 dpi.
    return AnchoredBounds(ScaleForDpi(design, dpi), ScaleForDpi(options_.clientSize, dpi), client_, anchors);
}

void FormWindow::SetTabOrder(std::initializer_list<const Control*> controls) {
    // Tab order follows the z-order, so the first control goes to the top and each later one
    // directly below its predecessor. Controls left out of the list come after those in it.
    HWND previous = HWND_TOP;
    for (const Control* control : controls) {
        SetWindowPos(control->Handle(), previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        previous = control->Handle();
    }
}

int FormWindow::Attach(Control& control) {
    controls_.push_back(&control);
    return nextId_++;
}

void FormWindow::Detach(Control& control) {
    controls_.erase(std::remove(controls_.begin(), controls_.end(), &control), controls_.end());
}

Control* FormWindow::FindControl(HWND window) const {
    for (Control* control : controls_) {
        if (control->Handle() == window) {
            return control;
        }
    }
    return nullptr;
}

void FormWindow::LayoutControls() {
    for (Control* control : controls_) {
        control->Layout();
    }
}

void FormWindow::CaptionChanged() {
    SetWindowTextW(Handle(), form_.Caption().c_str());
}

// The old font stays selected in the controls until each has the new one.
void FormWindow::FontChanged() {
    // Created before any control is told: if this throws, the controls and font_ keep the old
    // font.
    UniqueGdiObject font = CreateFontObject(form_.GetFont());
    for (Control* control : controls_) {
        control->FontChanged(static_cast<HFONT>(font.get()));
    }
    font_ = std::move(font);
}

void FormWindow::Closed() {
    if (!options_.mainWindow) {
        // Hidden rather than destroyed, so that Show can bring the window back with its controls.
        ShowWindow(Handle(), SW_HIDE);
        return;
    }
    App().Terminate();
    PostQuitMessage(0);
}

LRESULT FormWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SIZE:
            // A minimized window keeps its layout for when it is restored.
            if (wParam != SIZE_MINIMIZED) {
                // The low word is the client width and the high word the height: 0x012C0190 means
                // 400 by 300.
                client_ = {LOWORD(lParam), HIWORD(lParam)};
                LayoutControls();
            }
            return 0;
        case WM_COMMAND:
            // Commands without a control (Enter and Esc through the dialog keys) have no meaning here.
            if (Control* control = FindControl(reinterpret_cast<HWND>(lParam))) {
                control->Command(HIWORD(wParam));
            }
            return 0;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORBTN:
            if (Control* control = FindControl(reinterpret_cast<HWND>(lParam))) {
                if (const HBRUSH brush = control->ControlColor(reinterpret_cast<HDC>(wParam))) {
                    return reinterpret_cast<LRESULT>(brush);
                }
            }
            break;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(FontHandle());
        case WM_ACTIVATE:
            // On deactivation the focus is still in this window, so the child holding it is noted
            // here for WM_SETFOCUS to return to.
            if (LOWORD(wParam) == WA_INACTIVE) {
                const HWND focus = GetFocus();
                if (focus && IsChild(Handle(), focus)) {
                    focus_ = focus;
                }
            }
            break;
        case WM_SETFOCUS: {
            // Back to the control that had the focus, else the first in tab order.
            HWND target = focus_ && IsChild(Handle(), focus_) && IsWindowEnabled(focus_) ? focus_ : nullptr;
            if (!target) {
                target = GetNextDlgTabItem(Handle(), nullptr, FALSE);
            }
            if (target) {
                SetFocus(target);
            }
            return 0;
        }
        case WM_SETTINGCHANGE:
            form_.SettingsChanged();
            break;
        case WM_CLOSE:
            // Never the default handling, which would destroy the window: the close query decides.
            form_.Close();
            return 0;
        case WM_QUERYENDSESSION:
            // Also inside a probe's wait, which runs the messages sent to the window: the question
            // is asked then and there, and its answer is the window's.
            return form_.CloseQuery() ? TRUE : FALSE;
        case WM_ENDSESSION:
            // A log-off that another program refused still ends a program whose user said Yes.
            if ((wParam || App().Terminated()) && onEndSession_) {
                onEndSession_();
            }
            return 0;
        case WM_DESTROY:
            for (Control* control : controls_) {
                control->WindowDestroyed();
            }
            // Closed posts the quit message itself after Terminate; this covers a main window
            // destroyed without going through it, which would otherwise leave the loop waiting.
            if (options_.mainWindow && !App().Terminated()) {
                PostQuitMessage(0);
            }
            return 0;
        default:
            break;
    }
    return DefaultHandling(message, wParam, lParam);
}

int RunMessageLoop(HWND dialogWindow) {
    MSG message{};
    // GetMessageW returns 0 for WM_QUIT and -1 on failure; the comparison ends the loop on both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // IsDialogMessageW handles keys such as Tab and dispatches what it accepts, so dispatching
        // that message again would deliver it twice.
        if (dialogWindow && IsDialogMessageW(dialogWindow, &message)) {
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // For WM_QUIT this is the exit code given to PostQuitMessage.
    return static_cast<int>(message.wParam);
}

}  // namespace brisal::ui
