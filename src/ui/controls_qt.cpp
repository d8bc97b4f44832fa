#include "ui/controls_qt.h"

#include <QEvent>
#include <QFontMetrics>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

#include "ui/text_qt.h"

namespace brisal::ui {

namespace {

// The size of a text sized to its text; an empty one keeps the height of a line.
QSize TextBoxSize(const QFont& font, const QString& text) {
    const QFontMetrics metrics(font);
    return {text.isEmpty() ? 0 : metrics.horizontalAdvance(text), metrics.height()};
}

void MoveTo(QWidget& widget, const Bounds& bounds) {
    widget.setGeometry(bounds.left, bounds.top, std::max(bounds.width, 0), std::max(bounds.height, 0));
}

std::size_t CountLineBreaks(std::wstring_view text) {
    std::size_t count = 0;
    for (std::size_t at = text.find(L"\r\n"); at != std::wstring_view::npos; at = text.find(L"\r\n", at + 2)) {
        ++count;
    }
    return count;
}

}  // namespace

QString MemoViewText(std::wstring_view text) {
    QString view = ToQString(text);
    view.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return view;
}

LabelView::LabelView(FormWidget& form, Label& label, const Bounds& design, unsigned anchors, Alignment alignment)
    : QLabel(&form), PlacedControl(form, design, anchors), label_(label), alignment_(alignment) {
    setTextFormat(Qt::PlainText);
    setAlignment((alignment == Alignment::kRight ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
    setText(ToQString(label_.Caption()));
    // Resized first, so that the new text paints once, whole, at its new size.
    label_.SetOnChanged([this] {
        Layout();
        setText(ToQString(label_.Caption()));
    });
    Layout();
}

LabelView::~LabelView() {
    label_.SetOnChanged(nullptr);
}

void LabelView::Layout() {
    const Bounds placed = Placed();
    const QSize size = TextBoxSize(font(), ToQString(label_.Caption()));
    const int left = alignment_ == Alignment::kRight ? placed.Right() - size.width() : placed.left;
    MoveTo(*this, {left, placed.top, size.width(), size.height()});
}

void LabelView::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        Layout();
    }
}

ButtonView::ButtonView(FormWidget& form, Button& button, const Bounds& design, unsigned anchors)
    : QPushButton(ToQString(button.Caption()), &form), PlacedControl(form, design, anchors) {
    setAutoDefault(false);
    setDefault(false);
    QObject::connect(this, &QPushButton::clicked, this, [this, &button] { Dispatch([&button] { button.Click(); }); });
    Layout();
}

void ButtonView::Layout() {
    MoveTo(*this, Placed());
}

LabeledEditView::LabeledEditView(FormWidget& form, LabeledEdit& edit, const Bounds& design, unsigned anchors)
    : QLineEdit(ToQString(edit.Text()), &form), PlacedControl(form, design, anchors), edit_(edit) {
    label_ = new QLabel(ToQString(edit.EditLabel().Caption()), &form);
    label_->setTextFormat(Qt::PlainText);
    label_->setBuddy(this);
    // Only what the user types: text the program sets comes from the model already.
    QObject::connect(this, &QLineEdit::textEdited, this,
                     [this](const QString& typed) { Dispatch([this, &typed] { edit_.SetText(FromQString(typed)); }); });
    edit_.SetOnTextChanged([this] { ShowModelText(); });
    edit_.EditLabel().SetOnChanged([this] {
        if (label_) {
            label_->setText(ToQString(edit_.EditLabel().Caption()));
            Layout();
        }
    });
    Layout();
}

LabeledEditView::~LabeledEditView() {
    edit_.SetOnTextChanged(nullptr);
    edit_.EditLabel().SetOnChanged(nullptr);
}

void LabeledEditView::Layout() {
    Bounds placed = Placed();
    placed.height = std::max(placed.height, sizeHint().height());
    MoveTo(*this, placed);
    if (label_) {
        const QSize labelSize = TextBoxSize(font(), label_->text());
        MoveTo(*label_, {placed.left, placed.top - ScaleForDpi(3, Owner().Dpi()) - labelSize.height(),
                         labelSize.width(), labelSize.height()});
    }
}

void LabeledEditView::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        Layout();
    }
}

// Rewriting the edit with the text it already holds would move its cursor to the end.
void LabeledEditView::ShowModelText() {
    const QString text = ToQString(edit_.Text());
    if (this->text() != text) {
        setText(text);
    }
}

MemoView::MemoView(FormWidget& form, Memo& memo, const Bounds& design, unsigned anchors)
    : QPlainTextEdit(&form), PlacedControl(form, design, anchors), memo_(memo) {
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setWordWrapMode(QTextOption::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The view is the memo's: nothing of it goes to an undo history.
    setUndoRedoEnabled(false);
    setPlainText(MemoViewText(memo_.Text()));
    memo_.SetPeer(this);
    Layout();
}

MemoView::~MemoView() {
    memo_.SetPeer(nullptr);
}

void MemoView::Layout() {
    MoveTo(*this, Placed());
}

// A position of the memo's text, by the parts of the text before and after it as the document
// holds them, counted over the shorter part: following the last line costs little however long
// the log is.
int MemoView::DocumentPosition(std::wstring_view head, std::wstring_view tail) const {
    if (head.size() <= tail.size()) {
        return static_cast<int>(head.size() - CountLineBreaks(head));
    }
    const int end = document()->characterCount() - 1;
    return end - static_cast<int>(tail.size() - CountLineBreaks(tail));
}

void MemoView::TextReplaced(const std::wstring& text) {
    setPlainText(MemoViewText(text));
}

// The memo's text is already without the removed part; the document still has it, where a line
// break stands for two of the memo's units.
void MemoView::Removed(std::size_t start, std::size_t count) {
    const std::wstring_view head = std::wstring_view(memo_.Text()).substr(0, start);
    const int from = static_cast<int>(head.size() - CountLineBreaks(head));
    const QTextDocument* document = this->document();
    const int end = document->characterCount() - 1;
    int to = from;
    for (std::size_t units = 0; units < count && to < end; ++to) {
        units += document->characterAt(to) == QChar::ParagraphSeparator ? 2 : 1;
    }
    QTextCursor cursor(this->document());
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void MemoView::Appended(std::size_t start, std::wstring_view text) {
    QTextCursor cursor(document());
    // The document has the memo's text without what was added.
    const std::wstring_view now = memo_.Text();
    cursor.setPosition(DocumentPosition(now.substr(0, start), now.substr(std::min(now.size(), start + text.size()))));
    cursor.insertText(MemoViewText(text));
}

void MemoView::CaretPlaced(std::size_t position) {
    const std::wstring_view text = memo_.Text();
    position = std::min(position, text.size());
    QTextCursor cursor = textCursor();
    cursor.setPosition(DocumentPosition(text.substr(0, position), text.substr(position)));
    setTextCursor(cursor);
    ensureCursorVisible();
}

void MemoView::RedrawSuspended(bool suspended) {
    setUpdatesEnabled(!suspended);
}

}  // namespace brisal::ui
