#pragma once

#include <windows.h>

#include <string>

#include "ui/button.h"
#include "ui/edit.h"
#include "ui/label.h"
#include "ui/layout.h"
#include "ui/memo.h"

namespace brisal::ui {

class FormWindow;

// The text of a window, whole.
std::wstring WindowText(HWND window);

// A control's window on a FormWindow: placed by its design bounds (96 dpi) and anchors, in the
// form's font, told of the commands it sends its parent. Controls go before their form; one that
// outlives it keeps still.
class Control {
  public:
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    virtual ~Control();

    virtual HWND Handle() const = 0;
    const Bounds& DesignBounds() const { return design_; }
    unsigned Anchors() const { return anchors_; }

    // Moves the window where its form says it belongs now.
    virtual void Layout();
    // The form's font changed to `font`, which the form owns.
    virtual void FontChanged(HFONT font);
    // A WM_COMMAND notification from the control's window. A failure escapes to the form's window
    // procedure, which shows it.
    virtual void Command(WORD) {}
    // WM_CTLCOLOR*: a brush for the background, or null for the system's.
    virtual HBRUSH ControlColor(HDC) { return nullptr; }

  protected:
    Control(FormWindow& form, const Bounds& design, unsigned anchors);
    // Each concrete control calls this once its window exists: takes the form's font and place.
    void Attached();
    // The window went with its form's.
    virtual void WindowDestroyed() {}

    FormWindow* Owner() const { return form_; }
    int Id() const { return id_; }
    HFONT FontHandle() const { return font_; }
    // Where the form puts the design bounds now; false when the control has no form or window.
    bool Placed(Bounds& placed) const;
    void MoveTo(HWND window, const Bounds& bounds) const;

  private:
    friend class FormWindow;

    FormWindow* form_;
    Bounds design_;
    unsigned anchors_;
    int id_;
    HFONT font_ = nullptr;
};

// A control on one of the system's window classes.
class NativeControl : public Control {
  public:
    HWND Handle() const override { return window_; }

  protected:
    NativeControl(FormWindow& form,
                  const Bounds& design,
                  unsigned anchors,
                  const wchar_t* className,
                  const std::wstring& text,
                  DWORD style,
                  DWORD exStyle);
    ~NativeControl() override;
    void WindowDestroyed() override { window_ = nullptr; }

  private:
    HWND window_ = nullptr;
};

enum class Alignment { kLeft, kRight };

// A static text sized to its text. Left-aligned, it keeps its left edge; right-aligned, its right
// edge (that of the design bounds), growing and shrinking to the left.
class LabelControl final : public NativeControl {
  public:
    LabelControl(FormWindow& form,
                 Label& label,
                 const Bounds& design,
                 unsigned anchors,
                 Alignment alignment = Alignment::kLeft);
    ~LabelControl() override;
    void Layout() override;

  private:
    Label& label_;
    Alignment alignment_;
};

// A push button; a click runs the button's Click.
class ButtonControl final : public NativeControl {
  public:
    ButtonControl(FormWindow& form, Button& button, const Bounds& design, unsigned anchors);
    void Command(WORD code) override;

  private:
    Button& button_;
};

// A single-line edit with its label above it: left-aligned with it, the label's bottom 3 pixels
// (at 96 dpi) above the edit, moving with it. Typing changes the edit's Text; a text the program
// sets shows without coming back as a change. The edit grows in height to fit its font.
class LabeledEditControl final : public NativeControl {
  public:
    LabeledEditControl(FormWindow& form, LabeledEdit& edit, const Bounds& design, unsigned anchors);
    ~LabeledEditControl() override;

    HWND LabelHandle() const { return label_; }
    void Layout() override;
    void FontChanged(HFONT font) override;
    void Command(WORD code) override;

  protected:
    void WindowDestroyed() override;

  private:
    void ShowModelText();

    LabeledEdit& edit_;
    HWND label_ = nullptr;
    bool showingModelText_ = false;
};

// The view of a Memo: a read-only multi-line edit with both scroll bars, no wrapping and room
// for millions of characters, in the window colour. It follows the memo change by change.
class MemoControl final : public NativeControl, private MemoPeer {
  public:
    MemoControl(FormWindow& form, Memo& memo, const Bounds& design, unsigned anchors);
    ~MemoControl() override;
    HBRUSH ControlColor(HDC dc) override;

  private:
    void TextReplaced(const std::wstring& text) override;
    void Removed(std::size_t start, std::size_t count) override;
    void Appended(std::size_t start, std::wstring_view text) override;
    void CaretPlaced(std::size_t position) override;
    void RedrawSuspended(bool suspended) override;

    Memo& memo_;
};

}  // namespace brisal::ui
