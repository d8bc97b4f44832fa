#include "app/main_window_win.h"

#include "resource.h"

namespace brisal {
namespace {

constexpr unsigned kLeftTop = ui::kAnchorLeft | ui::kAnchorTop;
constexpr unsigned kLeftBottom = ui::kAnchorLeft | ui::kAnchorBottom;
constexpr unsigned kRightBottom = ui::kAnchorRight | ui::kAnchorBottom;
constexpr unsigned kLeftTopRight = ui::kAnchorLeft | ui::kAnchorTop | ui::kAnchorRight;
constexpr unsigned kAllSides = ui::kAnchorLeft | ui::kAnchorTop | ui::kAnchorRight | ui::kAnchorBottom;

ui::FormOptions MainWindowOptions(HINSTANCE instance) {
    ui::FormOptions options;
    options.className = L"TFormBrisal";
    options.clientSize = {458, 408};
    options.icon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_BRISAL));
    return options;
}

}  // namespace

// The grid and the log view are one pixel wider than the client area, so their right border lies
// just outside it.
MainWindow::MainWindow(FormServices& services, HINSTANCE instance, LogObserver* logObserver)
    : form_(services),
      window_(services.application, form_.Form, MainWindowOptions(instance)),
      labelStatus_(window_, form_.LabelStatus, {8, 377, 30, 13}, kLeftBottom),
      labelLog_(window_, form_.LabelLog, {8, 111, 17, 13}, kLeftTop),
      labelTimestamp_(window_, form_.LabelTimestamp, {399, 111, 51, 13}, kLeftTop, ui::Alignment::kRight),
      buttonClose_(window_, form_.ButtonClose, {367, 375, 83, 25}, kRightBottom),
      stringGrid_(window_, form_.StringGrid, {0, 0, 459, 105}, kLeftTopRight),
      labeledEditProcessName_(window_, form_.LabeledEditProcessName, {8, 296, 153, 21}, kLeftBottom),
      memoLog_(window_, form_.MemoLog, {0, 130, 459, 145}, kAllSides),
      labeledEditRestartAction_(window_, form_.LabeledEditRestartAction, {8, 344, 442, 21}, kLeftBottom) {
    form_.Handle = reinterpret_cast<WindowHandle>(window_.Handle());
    window_.SetTabOrder({&buttonClose_, &stringGrid_, &labeledEditProcessName_, &memoLog_, &labeledEditRestartAction_});
    // The session may end right after the answer to the log-off query: store the settings then.
    window_.SetOnEndSession([this] {
        form_.SessionEnding();
        PostQuitMessage(0);
    });
    form_.SetLogObserver(logObserver);
    form_.Loaded();
    // No window message delivers FormCreate, so it is dispatched here. A failure of it is shown
    // like that of any handler, and the window still opens and watches: its timer runs already.
    services.application.Dispatch([this] { form_.FormCreate(); });
}

void MainWindow::Show(int startShowCommand) {
    window_.Show(MainWindowShowCommand(startShowCommand));
}

int MainWindowShowCommand(int startShowCommand) {
    return startShowCommand == SW_SHOWMAXIMIZED || startShowCommand == SW_SHOWMINNOACTIVE ? startShowCommand
                                                                                          : SW_SHOWNORMAL;
}

}  // namespace brisal
