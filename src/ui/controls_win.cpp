/*
 * Wraps native child windows, each showing a model object and, for buttons and edits, feeding user
 * input back to it. A control registers with its form, creates its window and connects to its
 * model, then calls Attached to take the form's font and be placed. Model changes arrive through
 * callbacks or the memo's peer interface and do nothing once the window is gone; clicks and typing
 * arrive through Command. Destructors disconnect from the model before the windows are destroyed.
 */
#include "ui/controls_win.h"

#include <algorithm>

#include "ui/font_win.h"
#include "ui/form_win.h"

namespace brisal::ui {

std::wstring WindowText(HWND window) {
    // One unit more than the text, for the null that GetWindowTextW writes but does not count:
    // "abc" needs a buffer of 4, the call returns 3, and the resize drops the null.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    const int length = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(std::max(length, 0)));
    return text;
}

namespace {

HWND CreateChild(HWND parent, int id, const wchar_t* className, const std::wstring& text, DWORD style, DWORD exStyle) {
    // The window starts with no size, because Layout places it once the font is known. For a child
    // window the menu argument carries the control's id.
    const HWND window =
        CreateWindowExW(exStyle, className, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (!window) {
        ThrowSystemError(std::wstring(L"Cannot create window \"") + className + L"\"", GetLastError());
    }
    return window;
}

// The size of a text sized to its text; an empty one keeps the height of a line.
Size TextBoxSize(HFONT font, const std::wstring& text) {
    const Size size = MeasureText(font, text.empty() ? std::wstring_view(L" ") : std::wstring_view(text));
    return {text.empty() ? 0 : size.width, size.height};
}

}  // namespace

// The form assigns the id here, before NativeControl creates the window that needs it.
Control::Control(FormWindow& form, const Bounds& design, unsigned anchors)
    : form_(&form), design_(design), anchors_(anchors), id_(form.Attach(*this)) {}

Control::~Control() {
    if (form_) {
        form_->Detach(*this);
    }
}

// Called at the end of each concrete control's constructor, when the window and the members that
// FontChanged and Layout use are in place.
void Control::Attached() {
    FontChanged(form_->FontHandle());
}

// Returns false, leaving `placed` untouched, when there is no form or window to lay out; otherwise
// the form works out the bounds from the design bounds and anchors.
bool Control::Placed(Bounds& placed) const {
    if (!form_ || !Handle()) {
        return false;
    }
    placed = form_->Place(design_, anchors_);
    return true;
}

void Control::MoveTo(HWND window, const Bounds& bounds) const {
    SetWindowPos(window, nullptr, bounds.left, bounds.top, bounds.width, bounds.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Control::Layout() {
    Bounds placed;
    if (Placed(placed)) {
        MoveTo(Handle(), placed);
    }
}

// The font is stored before the layout runs, since text-sized controls are measured with it.
void Control::FontChanged(HFONT font) {
    font_ = font;
    if (Handle()) {
        SendMessageW(Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
    Layout();
}

NativeControl::NativeControl(FormWindow& form,
                             const Bounds& design,
                             unsigned anchors,
                             const wchar_t* className,
                             const std::wstring& text,
                             DWORD style,
                             DWORD exStyle)
    : Control(form, design, anchors), window_(CreateChild(form.Handle(), Id(), className, text, style, exStyle)) {}

// Runs before the base destructor, so the window is destroyed while the control is still
// registered with the form.
NativeControl::~NativeControl() {
    if (window_) {
        DestroyWindow(window_);
    }
}

LabelControl::LabelControl(FormWindow& form, Label& label, const Bounds& design, unsigned anchors, Alignment alignment)
    : NativeControl(form,
                    design,
                    anchors,
                    L"STATIC",
                    label.Caption(),
                    SS_NOPREFIX | (alignment == Alignment::kRight ? SS_RIGHT : SS_LEFT),
                    0),
      label_(label),
      alignment_(alignment) {
    // Resized first, so that the new text paints once, whole, at its new size.
    label_.SetOnChanged([this] {
        if (Handle()) {
            Layout();
            SetWindowTextW(Handle(), label_.Caption().c_str());
        }
    });
    Attached();
}

LabelControl::~LabelControl() {
    label_.SetOnChanged(nullptr);
}

void LabelControl::Layout() {
    Bounds placed;
    if (!Placed(placed)) {
        return;
    }
    const Size size = TextBoxSize(FontHandle(), label_.Caption());
    // A right edge at 200 and a text 60 wide give a left of 140; if the text grows to 80, the left
    // moves to 120 and the right edge stays.
    const int left = alignment_ == Alignment::kRight ? placed.Right() - size.width : placed.left;
    MoveTo(Handle(), {left, placed.top, size.width, size.height});
}

ButtonControl::ButtonControl(FormWindow& form, Button& button, const Bounds& design, unsigned anchors)
    : NativeControl(form, design, anchors, L"BUTTON", button.Caption(), BS_PUSHBUTTON | WS_TABSTOP, 0),
      button_(button) {
    Attached();
}

void ButtonControl::Command(WORD code) {
    if (code == BN_CLICKED) {
        button_.Click();
    }
}

LabeledEditControl::LabeledEditControl(FormWindow& form, LabeledEdit& edit, const Bounds& design, unsigned anchors)
    : NativeControl(form, design, anchors, L"EDIT", edit.Text(), ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE),
      edit_(edit) {
    // The label is a sibling of the edit on the form, not its child, so this class must move it,
    // set its font and destroy it itself.
    label_ = CreateChild(form.Handle(), 0, L"STATIC", edit.EditLabel().Caption(), SS_NOPREFIX | SS_LEFT, 0);
    edit_.SetOnTextChanged([this] { ShowModelText(); });
    edit_.EditLabel().SetOnChanged([this] {
        if (label_) {
            SetWindowTextW(label_, edit_.EditLabel().Caption().c_str());
            Layout();
        }
    });
    Attached();
}

LabeledEditControl::~LabeledEditControl() {
    edit_.SetOnTextChanged(nullptr);
    edit_.EditLabel().SetOnChanged(nullptr);
    if (label_) {
        DestroyWindow(label_);
    }
}

// A parent window takes its children with it, so the label's handle is dead by now; clearing it
// keeps the destructor and the caption callback from using it.
void LabeledEditControl::WindowDestroyed() {
    NativeControl::WindowDestroyed();
    label_ = nullptr;
}

void LabeledEditControl::Layout() {
    Bounds placed;
    if (!Placed(placed)) {
        return;
    }
    const int dpi = Owner()->Dpi();
    // Grows to fit a larger font: its line plus border and margins.
    placed.height = std::max(placed.height, MeasureText(FontHandle(), L"Wg").height + ScaleForDpi(8, dpi));
    MoveTo(Handle(), placed);
    const Size labelSize = TextBoxSize(FontHandle(), edit_.EditLabel().Caption());
    // At 96 dpi, an edit at top 50 with a label 16 high puts the label's top at 50 - 3 - 16 = 31.
    MoveTo(label_,
           {placed.left, placed.top - ScaleForDpi(3, dpi) - labelSize.height, labelSize.width, labelSize.height});
}

// The label gets its font first, because the base call ends in Layout, which places both windows.
void LabeledEditControl::FontChanged(HFONT font) {
    if (label_) {
        SendMessageW(label_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
    NativeControl::FontChanged(font);
}

void LabeledEditControl::Command(WORD code) {
    // Setting the window's text raises EN_CHANGE too: what the program set is no typing.
    if (code != EN_CHANGE || showingModelText_) {
        return;
    }
    // If the model reports this change back, ShowModelText finds the same text in the window and
    // leaves it alone.
    edit_.SetText(WindowText(Handle()));
}

// Rewriting the window with the text it already holds would put its caret back to the start.
void LabeledEditControl::ShowModelText() {
    if (!Handle() || WindowText(Handle()) == edit_.Text()) {
        return;
    }
    // EN_CHANGE is sent before SetWindowTextW returns, so the flag needs to cover only this call.
    showingModelText_ = true;
    SetWindowTextW(Handle(), edit_.Text().c_str());
    showingModelText_ = false;
}

MemoControl::MemoControl(FormWindow& form, Memo& memo, const Bounds& design, unsigned anchors)
    : NativeControl(form,
                    design,
                    anchors,
                    L"EDIT",
                    L"",
                    ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP,
                    WS_EX_CLIENTEDGE),
      memo_(memo) {
    // The default limit of about 32000 characters would cut a long log short when text is added.
    SendMessageW(Handle(), EM_SETLIMITTEXT, 0, 0);
    SetWindowTextW(Handle(), memo_.Text().c_str());
    // The peer is set after the first text is in the window, so later removals and additions apply
    // to a matching text.
    memo_.SetPeer(this);
    Attached();
}

MemoControl::~MemoControl() {
    memo_.SetPeer(nullptr);
}

// Read-only edits ask for the static colours; the log view keeps the window's.
HBRUSH MemoControl::ControlColor(HDC dc) {
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    // The system owns this brush, so nobody may delete it.
    return GetSysColorBrush(COLOR_WINDOW);
}

void MemoControl::TextReplaced(const std::wstring& text) {
    if (Handle()) {
        SetWindowTextW(Handle(), text.c_str());
    }
}

// Memo offsets are used directly as edit positions, with CR LF counting as two. The selection's
// end is exclusive: start 10 and count 5 select units 10 to 14, which the empty string then
// replaces. FALSE keeps the edit out of the undo buffer.
void MemoControl::Removed(std::size_t start, std::size_t count) {
    if (Handle()) {
        SendMessageW(Handle(), EM_SETSEL, start, static_cast<LPARAM>(start + count));
        SendMessageW(Handle(), EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    }
}

// An empty selection at `start` turns the replacement into an insertion. The copy supplies the
// terminating null that the message needs and a view may lack.
void MemoControl::Appended(std::size_t start, std::wstring_view text) {
    if (Handle()) {
        const std::wstring added(text);
        SendMessageW(Handle(), EM_SETSEL, start, static_cast<LPARAM>(start));
        SendMessageW(Handle(), EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(added.c_str()));
    }
}

void MemoControl::CaretPlaced(std::size_t position) {
    if (Handle()) {
        SendMessageW(Handle(), EM_SETSEL, position, static_cast<LPARAM>(position));
        // Moving the selection does not scroll by itself; this brings the caret into view.
        SendMessageW(Handle(), EM_SCROLLCARET, 0, 0);
    }
}

void MemoControl::RedrawSuspended(bool suspended) {
    if (!Handle()) {
        return;
    }
    SendMessageW(Handle(), WM_SETREDRAW, suspended ? FALSE : TRUE, 0);
    // Turning redraw back on does not repaint what changed meanwhile, so the whole window is
    // invalidated, including the frame with its scroll bars.
    if (!suspended) {
        RedrawWindow(Handle(), nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
    }
}

}  // namespace brisal::ui
