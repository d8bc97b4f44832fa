/*
 * Translates the flag word into a QMessageBox, runs it modally and turns the clicked button back
 * into a result code. While a box runs, `open_` points to it, so that code called from its event
 * loop can raise it through BringForward.
 */
#include "ui/message_box_qt.h"

#include <QApplication>
#include <QPushButton>

#include <utility>

#include "ui/text_qt.h"

namespace brisal::ui {

namespace {

// Each mask picks one hex digit of the flags: 0x124 splits into Yes/No (0x4), the question icon
// (0x20) and the second button as default (0x100).
constexpr unsigned kMbTypeMask = 0xF;
constexpr unsigned kMbIconMask = 0xF0;
constexpr unsigned kMbDefMask = 0xF00;

}  // namespace

// A box without a Cancel button takes Escape and its close box as No, or as OK.
int QtMessageBoxes::Show(const std::wstring& text, const std::wstring& caption, unsigned flags) {
    // Widgets need a QApplication; a plain QCoreApplication is not enough.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return 0;
    }
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(ToQString(caption));
    // A path or a process name is shown as it is, never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(ToQString(text));
    switch (flags & kMbIconMask) {
        case kMbIconError:
            box.setIcon(QMessageBox::Critical);
            break;
        case kMbIconQuestion:
            box.setIcon(QMessageBox::Question);
            break;
        default:
            break;
    }
    const bool yesNo = (flags & kMbTypeMask) == kMbYesNo;
    if (yesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton((flags & kMbDefMask) == kMbDefButton2 ? QMessageBox::No : QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
    }
    // exec() runs a nested event loop in which another Show may open a box. The outer pointer is
    // put back afterwards, so `open_` never keeps pointing to a box that has left the stack.
    QMessageBox* const outer = std::exchange(open_, &box);
    box.exec();
    open_ = outer;
    QAbstractButton* clicked = box.clickedButton();
    // No clicked button counts as NoButton and ends in the default case, as No or OK.
    switch (clicked ? box.standardButton(clicked) : QMessageBox::NoButton) {
        case QMessageBox::Yes:
            return kIdYes;
        case QMessageBox::No:
            return kIdNo;
        case QMessageBox::Ok:
            return kIdOk;
        default:
            return yesNo ? kIdNo : kIdOk;
    }
}

void QtMessageBoxes::BringForward() {
    if (open_ != nullptr) {
        open_->raise();
        open_->activateWindow();
    }
}

// One shared instance, so BringForward finds the box that Show opened elsewhere.
MessageBoxes& SystemMessageBoxes() {
    static QtMessageBoxes boxes;
    return boxes;
}

}  // namespace brisal::ui
