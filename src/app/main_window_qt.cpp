#include "app/main_window_qt.h"

#include <QCoreApplication>

namespace brisal {
namespace {

constexpr unsigned kLeftTop = ui::kAnchorLeft | ui::kAnchorTop;
constexpr unsigned kLeftBottom = ui::kAnchorLeft | ui::kAnchorBottom;
constexpr unsigned kRightBottom = ui::kAnchorRight | ui::kAnchorBottom;
constexpr unsigned kLeftTopRight = ui::kAnchorLeft | ui::kAnchorTop | ui::kAnchorRight;
constexpr unsigned kAllSides = ui::kAnchorLeft | ui::kAnchorTop | ui::kAnchorRight | ui::kAnchorBottom;

}  // namespace

// The grid and the log view are one pixel wider than the client area, so their right border lies
// just outside it.
MainWindow::MainWindow(FormServices& services, LogObserver* logObserver)
    : services_(services),
      form_(services),
      window_(std::make_unique<ui::FormWidget>(services.application, form_.Form, ui::Size{458, 408})),
      labelStatus_(new ui::LabelView(*window_, form_.LabelStatus, {8, 377, 30, 13}, kLeftBottom)),
      labelLog_(new ui::LabelView(*window_, form_.LabelLog, {8, 111, 17, 13}, kLeftTop)),
      labelTimestamp_(
          new ui::LabelView(*window_, form_.LabelTimestamp, {399, 111, 51, 13}, kLeftTop, ui::Alignment::kRight)),
      buttonClose_(new ui::ButtonView(*window_, form_.ButtonClose, {367, 375, 83, 25}, kRightBottom)),
      stringGrid_(new ui::StringGridView(*window_, form_.StringGrid, {0, 0, 459, 105}, kLeftTopRight)),
      labeledEditProcessName_(
          new ui::LabeledEditView(*window_, form_.LabeledEditProcessName, {8, 296, 153, 21}, kLeftBottom)),
      memoLog_(new ui::MemoView(*window_, form_.MemoLog, {0, 130, 459, 145}, kAllSides)),
      labeledEditRestartAction_(
          new ui::LabeledEditView(*window_, form_.LabeledEditRestartAction, {8, 344, 442, 21}, kLeftBottom)) {
    form_.Handle = static_cast<WindowHandle>(window_->winId());
    QWidget::setTabOrder(buttonClose_, labeledEditProcessName_);
    QWidget::setTabOrder(labeledEditProcessName_, memoLog_);
    QWidget::setTabOrder(memoLog_, labeledEditRestartAction_);
    buttonClose_->setFocus();
    form_.SetLogObserver(logObserver);
    form_.Loaded();
    // No event of Qt's delivers FormCreate, so it is dispatched here. A failure of it is shown like
    // that of any handler, and the window still opens and watches: its timer runs already.
    services.application.Dispatch([this] { form_.FormCreate(); });
}

void MainWindow::Show() {
    window_->show();
}

// The session may end once the program is ending, whatever ended it: also a signal that came first,
// or while the question was open (the question then closes as No).
bool MainWindow::SessionEndQuery(bool interactionAllowed) {
    services_.application.Dispatch([&] {
        if (services_.application.Terminated()) {
            return;
        }
        if (interactionAllowed) {
            if (!form_.FormCloseQuery()) {
                return;
            }
            form_.SessionEnding();
        } else {
            form_.EndWithoutQuestion();
        }
        QCoreApplication::exit(0);
    });
    return services_.application.Terminated();
}

void MainWindow::EndRequested() {
    services_.application.Dispatch([&] {
        form_.EndWithoutQuestion();
        QCoreApplication::exit(0);
    });
}

}  // namespace brisal
