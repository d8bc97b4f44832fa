#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include "ui/button.h"
#include "ui/edit.h"
#include "ui/form_qt.h"
#include "ui/label.h"
#include "ui/layout.h"
#include "ui/memo.h"

namespace brisal::ui {

// Each control below is a child widget of a FormWidget, which owns it, in the form's font. It shows its model and hands
// the user's input back to it, each input once through the application's dispatcher. It lets go of its model when it
// goes.

enum class Alignment { kLeft, kRight };

// A static text sized to its text. Left-aligned, it keeps its left edge; right-aligned, its right
// edge (that of the design bounds), growing and shrinking to the left.
class LabelView final : public QLabel, public PlacedControl {
  public:
    LabelView(FormWidget& form,
              Label& label,
              const Bounds& design,
              unsigned anchors,
              Alignment alignment = Alignment::kLeft);
    ~LabelView() override;
    void Layout() override;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    Label& label_;
    Alignment alignment_;
};

// A push button; a click runs the button's Click. It is never the window's default button.
class ButtonView final : public QPushButton, public PlacedControl {
  public:
    ButtonView(FormWidget& form, Button& button, const Bounds& design, unsigned anchors);
    void Layout() override;
};

// A single-line edit with its label above it: left-aligned with it, the label's bottom 3 pixels
// (at 96 dpi) above the edit, moving with it. Typing changes the edit's Text; a text the program
// sets shows without coming back as a change. The edit grows in height to fit its font.
class LabeledEditView final : public QLineEdit, public PlacedControl {
  public:
    LabeledEditView(FormWidget& form, LabeledEdit& edit, const Bounds& design, unsigned anchors);
    ~LabeledEditView() override;

    QLabel* EditLabel() const { return label_; }
    void Layout() override;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void ShowModelText();

    LabeledEdit& edit_;
    // A sibling on the form, which owns it.
    QPointer<QLabel> label_;
};

// The view of a Memo: read-only, both scroll bars, no wrapping, in the window colour. It follows
// the memo change by change; the memo's CR LF line breaks are the view's paragraph breaks.
class MemoView final : public QPlainTextEdit, public PlacedControl, private MemoPeer {
  public:
    MemoView(FormWidget& form, Memo& memo, const Bounds& design, unsigned anchors);
    ~MemoView() override;
    void Layout() override;

  private:
    // Where a position of the memo's text lies in the view's document.
    int DocumentPosition(std::wstring_view head, std::wstring_view tail) const;

    void TextReplaced(const std::wstring& text) override;
    void Removed(std::size_t start, std::size_t count) override;
    void Appended(std::size_t start, std::wstring_view text) override;
    void CaretPlaced(std::size_t position) override;
    void RedrawSuspended(bool suspended) override;

    Memo& memo_;
};

// The memo's text as the view holds it: every CR LF one line break.
QString MemoViewText(std::wstring_view text);

}  // namespace brisal::ui
