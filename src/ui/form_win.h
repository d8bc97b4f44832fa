#pragma once

#include <windows.h>

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "ui/application.h"
#include "ui/form.h"
#include "ui/layout.h"
#include "ui/window_win.h"
#include "util/handles_win.h"

namespace brisal::ui {

class Control;

struct FormOptions {
    const wchar_t* className = L"BrisalForm";
    // The client area at 96 dpi; the window is made as large as that at the screen's density.
    Size clientSize;
    // A single fixed border with the system menu and a minimize box; painting the window leaves its
    // controls alone.
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    DWORD exStyle = 0;
    HICON icon = nullptr;
    // Closing the main window ends the message loop; closing another one hides it.
    bool mainWindow = true;
};

// The window of a Form, with the button-face background, at the system's default position. It
// mirrors the form's caption and font, hands its font to every control, keeps the controls where
// their design bounds (at 96 dpi, scaled to the screen) and anchors say, and sends every way of
// closing through the form's close query: the title bar, the system menu, WM_CLOSE and the
// system's query before log-off or shutdown. It is created hidden.
class FormWindow : public BaseWindow<FormWindow>, private FormPeer {
  public:
    FormWindow(Application& app, Form& form, const FormOptions& options);
    virtual ~FormWindow();

    Form& Model() const { return form_; }
    void Show(int showCommand);

    HFONT FontHandle() const { return static_cast<HFONT>(font_.get()); }
    int Dpi() const { return form_.Dpi(); }
    // The client area, as last seen while not minimized.
    Size ClientSize() const { return client_; }
    // Where a control designed at `design` with `anchors` belongs now.
    Bounds Place(const Bounds& design, unsigned anchors) const;

    // Orders the controls for the Tab key, first to last.
    void SetTabOrder(std::initializer_list<const Control*> controls);

    // The session ends after the close query allowed it: the program has until this returns to
    // finish its shutdown.
    void SetOnEndSession(std::function<void()> onEndSession) { onEndSession_ = std::move(onEndSession); }

  protected:
    // A derived window handles what it needs and leaves the rest to this.
    virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  private:
    friend class BaseWindow<FormWindow>;
    friend class Control;
    int Attach(Control& control);
    void Detach(Control& control);
    Control* FindControl(HWND window) const;
    void LayoutControls();

    void CaptionChanged() override;
    void FontChanged() override;
    void Closed() override;

    Form& form_;
    FormOptions options_;
    UniqueGdiObject font_;
    Size client_;
    std::vector<Control*> controls_;
    int nextId_ = 100;
    HWND focus_ = nullptr;
    std::function<void()> onEndSession_;
};

// Dispatches messages until WM_QUIT, with the Tab key moving between the controls of
// `dialogWindow`; returns the exit code that WM_QUIT carries.
int RunMessageLoop(HWND dialogWindow);

}  // namespace brisal::ui
