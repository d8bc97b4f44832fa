#pragma once

#include <windows.h>

#include "app/brisal_form.h"
#include "ui/controls_win.h"
#include "ui/form_win.h"
#include "ui/grid_win.h"

namespace brisal {

// Brisal's main window on the screen: the form with its native window and controls, laid out as
// designed at 96 dpi and scaled to the screen. Building it builds the form, loads the settings and
// runs FormCreate, whose failure it shows; destroying it takes the controls and the window down
// first, then the form, which stores the settings.
class MainWindow {
  public:
    // `logObserver` (null for none) sees every entry from the first, those written while
    // FormCreate's error box is open included; it must outlive the window.
    MainWindow(FormServices& services, HINSTANCE instance, LogObserver* logObserver = nullptr);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Shows the window with the show request the program was started with.
    void Show(int startShowCommand);
    HWND Handle() const { return window_.Handle(); }
    TFormBrisal& Form() { return form_; }

  private:
    TFormBrisal form_;
    ui::FormWindow window_;
    ui::LabelControl labelStatus_;
    ui::LabelControl labelLog_;
    ui::LabelControl labelTimestamp_;
    ui::ButtonControl buttonClose_;
    ui::StringGridControl stringGrid_;
    ui::LabeledEditControl labeledEditProcessName_;
    ui::MemoControl memoLog_;
    ui::LabeledEditControl labeledEditRestartAction_;
};

// The show request the window opens with: maximized and minimized without activation are kept
// from the program's start, anything else opens normally.
int MainWindowShowCommand(int startShowCommand);

}  // namespace brisal
