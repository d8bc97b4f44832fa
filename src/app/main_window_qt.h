#pragma once

#include <memory>

#include "app/brisal_form.h"
#include "ui/controls_qt.h"
#include "ui/form_qt.h"
#include "ui/grid_qt.h"

namespace brisal {

// Brisal's main window on a Qt desktop: the form with its widgets, laid out as designed at 96 dpi
// and scaled to the screen. Building it builds the form, loads the settings and runs FormCreate;
// destroying it takes the widgets down first, then the form, which stores the settings.
class MainWindow {
  public:
    // `logObserver` (null for none) sees every entry from the first, those written while
    // FormCreate's error box is open included; it must outlive the window.
    explicit MainWindow(FormServices& services, LogObserver* logObserver = nullptr);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    void Show();
    TFormBrisal& Form() { return form_; }
    ui::FormWidget& Widget() const { return *window_; }

    // The session manager's question before log-off or shutdown. With interaction allowed the
    // close question decides: No keeps the session from ending; Yes ends the program at once, the
    // settings stored. Without interaction the program ends as after Yes. Whether the session may
    // end.
    bool SessionEndQuery(bool interactionAllowed);
    // The system asks the program to end (a signal): as after Yes, without a question.
    void EndRequested();

  private:
    FormServices& services_;
    TFormBrisal form_;
    // Goes before the form.
    std::unique_ptr<ui::FormWidget> window_;
    // Owned by the window.
    ui::LabelView* labelStatus_;
    ui::LabelView* labelLog_;
    ui::LabelView* labelTimestamp_;
    ui::ButtonView* buttonClose_;
    ui::StringGridView* stringGrid_;
    ui::LabeledEditView* labeledEditProcessName_;
    ui::MemoView* memoLog_;
    ui::LabeledEditView* labeledEditRestartAction_;
};

}  // namespace brisal
