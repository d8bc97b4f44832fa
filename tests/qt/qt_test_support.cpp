/*
 * Lets a test drive Qt's event loop under a time limit and answer modal message boxes from inside
 * it. WhenBoxShows only arms a polling timer and returns, so call it before the code that blocks
 * in the box. Its callback can keep what Describe copies after the box is gone.
 */
#include "qt_test_support.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include "ui/text_qt.h"

namespace brisal::test {

bool WaitUntil(const std::function<bool()>& condition, int limitMs) {
    const QDeadlineTimer deadline(limitMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        // A loop that waits, as the program's does: some work is left for the moment it would.
        QEventLoop loop;
        // Ends each pass after about 10 ms, so the condition is rechecked even when no event
        // arrives.
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

bool RunUntilQuit(int limitMs) {
    bool timedOut = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        // Tells the guard's exit from a quit by the program.
        timedOut = true;
        QCoreApplication::exit(1);
    });
    guard.start(limitMs);
    QCoreApplication::exec();
    return !timedOut;
}

void WhenBoxShows(std::function<void(QMessageBox& box)> act, int limitMs) {
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(5);
    // The limit counts from this call, not from the loop's start.
    QObject::connect(poll, &QTimer::timeout, poll, [poll, deadline = QDeadlineTimer(limitMs), act = std::move(act)] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            if (deadline.hasExpired()) {
                poll->deleteLater();
            }
            return;
        }
        // Stopped first, so no later tick hands over the same box again.
        poll->stop();
        poll->deleteLater();
        // The box may be answered only once its own event loop runs.
        QTimer::singleShot(0, box, [box, act] { act(*box); });
    });
    poll->start();
}

ShownBox Describe(const QMessageBox& box) {
    ShownBox shown;
    shown.caption = ui::FromQString(box.windowTitle());
    shown.text = ui::FromQString(box.text());
    shown.icon = box.icon();
    shown.buttons = box.standardButtons();
    const QPushButton* byDefault = box.defaultButton();
    // A default button that is not a standard one also gives NoButton.
    shown.defaultButton = byDefault ? box.standardButton(const_cast<QPushButton*>(byDefault)) : QMessageBox::NoButton;
    return shown;
}

}  // namespace brisal::test
