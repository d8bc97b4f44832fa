#pragma once

#include <QWidget>

#include "ui/application.h"
#include "ui/form.h"
#include "ui/layout.h"

namespace brisal::ui {

class FormWidget;

// A control widget of a FormWidget, placed by its design bounds (96 dpi) and anchors.
class PlacedControl {
  public:
    PlacedControl(const PlacedControl&) = delete;
    PlacedControl& operator=(const PlacedControl&) = delete;
    virtual ~PlacedControl() = default;

    // Moves the widget where its form says it belongs now.
    virtual void Layout() = 0;

  protected:
    PlacedControl(FormWidget& form, const Bounds& design, unsigned anchors)
        : form_(form), design_(design), anchors_(anchors) {}

    FormWidget& Owner() const { return form_; }
    // Where the design bounds lie now.
    Bounds Placed() const;
    // Runs an event handler through the application's dispatcher.
    template <typename Handler>
    void Dispatch(Handler&& handler) const;

  private:
    FormWidget& form_;
    Bounds design_;
    unsigned anchors_;
};

// The window of a Form: a top-level widget with a fixed client area (designed at 96 dpi, scaled to
// the screen), a title bar with the close and minimize buttons and no maximize button, the
// window background. It mirrors the form's caption, which is also the taskbar's title, and font,
// which its controls follow; it sends every way of closing through the form's close query, once
// through the application's dispatcher. Closing the main window ends the application's event loop.
class FormWidget : public QWidget, private FormPeer {
  public:
    FormWidget(Application& app, Form& form, Size designClient);
    ~FormWidget() override;

    Form& Model() const { return form_; }
    Application& App() const { return app_; }
    int Dpi() const { return form_.Dpi(); }
    // Where a control designed at `design` with `anchors` belongs now.
    Bounds Place(const Bounds& design, unsigned anchors) const;

  protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void LayoutControls();

    void CaptionChanged() override;
    void FontChanged() override;
    void Closed() override;

    Application& app_;
    Form& form_;
    Size designClient_;
};

template <typename Handler>
void PlacedControl::Dispatch(Handler&& handler) const {
    form_.App().Dispatch(std::forward<Handler>(handler));
}

// A window title as Qt shows it: "[*]" would stand for the modified mark and vanish, so it is doubled.
QString WindowTitleText(std::wstring_view caption);

}  // namespace brisal::ui
