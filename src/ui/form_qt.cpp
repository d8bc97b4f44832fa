#include "ui/form_qt.h"

#include <QCloseEvent>
#include <QCoreApplication>

#include "ui/font_qt.h"
#include "ui/text_qt.h"

namespace brisal::ui {

QString WindowTitleText(std::wstring_view caption) {
    QString title = ToQString(caption);
    title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    return title;
}

Bounds PlacedControl::Placed() const {
    return form_.Place(design_, anchors_);
}

FormWidget::FormWidget(Application& app, Form& form, Size designClient)
    : QWidget(nullptr,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      app_(app),
      form_(form),
      designClient_(designClient) {
    const Size client = ScaleForDpi(designClient, form.Dpi());
    setFixedSize(client.width, client.height);
    setWindowTitle(WindowTitleText(form.Caption()));
    setFont(ToQFont(form.GetFont()));
    form_.SetPeer(this);
}

FormWidget::~FormWidget() {
    form_.SetPeer(nullptr);
}

Bounds FormWidget::Place(const Bounds& design, unsigned anchors) const {
    const int dpi = Dpi();
    return AnchoredBounds(ScaleForDpi(design, dpi), ScaleForDpi(designClient_, dpi), {width(), height()}, anchors);
}

// A changed desktop font reaches the widgets as a change of the application's font.
bool FormWidget::event(QEvent* event) {
    if (event->type() == QEvent::ApplicationFontChange) {
        app_.Dispatch([this] { form_.SettingsChanged(); });
    }
    return QWidget::event(event);
}

// The close is the close query's to decide, never Qt's: the event is refused, and Closed ends the
// program when the query allows it.
void FormWidget::closeEvent(QCloseEvent* event) {
    event->ignore();
    app_.Dispatch([this] { form_.Close(); });
}

void FormWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayoutControls();
}

void FormWidget::LayoutControls() {
    for (QObject* child : children()) {
        if (auto* control = dynamic_cast<PlacedControl*>(child)) {
            control->Layout();
        }
    }
}

void FormWidget::CaptionChanged() {
    setWindowTitle(WindowTitleText(form_.Caption()));
}

// Qt hands the font on to every control that has none of its own; their sizes follow it.
void FormWidget::FontChanged() {
    setFont(ToQFont(form_.GetFont()));
    LayoutControls();
}

// Exit, not quit: Qt's quit first asks every window to close, which would ask the question again.
void FormWidget::Closed() {
    app_.Terminate();
    QCoreApplication::exit(0);
}

}  // namespace brisal::ui
