#pragma once

#include <QMessageBox>

#include <functional>
#include <string>

namespace brisal::test {

// Lets the event loop run until the condition holds, at most `limitMs`; whether it came to.
bool WaitUntil(const std::function<bool()>& condition, int limitMs = 20000);

// Runs the application's event loop until something quits it, at most `limitMs`; whether it was
// quit.
bool RunUntilQuit(int limitMs = 20000);

// Once a modal message box shows (as soon as the event loop runs), hands it to `act`, which may
// answer it; gives up after `limitMs`.
void WhenBoxShows(std::function<void(QMessageBox& box)> act, int limitMs = 20000);

// What a message box showed.
struct ShownBox {
    std::wstring caption;
    std::wstring text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};
ShownBox Describe(const QMessageBox& box);

}  // namespace brisal::test
