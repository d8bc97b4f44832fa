#pragma once

#include <functional>
#include <string>

#include "ui/label.h"

namespace brisal::ui {

// A single-line edit. Writing a text equal to the current one does nothing; writing a different
// one, by the program or by the user through the window peer, raises Change.
class Edit {
  public:
    Edit(std::wstring name, std::wstring text);
    Edit(const Edit&) = delete;
    Edit& operator=(const Edit&) = delete;
    virtual ~Edit() = default;

    const std::wstring& Name() const { return name_; }
    const std::wstring& Text() const { return text_; }
    void SetText(std::wstring text);

    // Called once the control and the other components of its form have been built.
    virtual void Loaded() {}

    // Whether a form designer hosts the control.
    bool Designing() const { return designing_; }
    void SetDesigning(bool designing) { designing_ = designing; }

    void SetOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }
    // The window peer shows a text that the program set here.
    void SetOnTextChanged(std::function<void()> onTextChanged) { onTextChanged_ = std::move(onTextChanged); }

  protected:
    // The change notification, after every change of the text.
    virtual void Change();

  private:
    std::wstring name_;
    std::wstring text_;
    bool designing_ = false;
    std::function<void()> onChange_;
    std::function<void()> onTextChanged_;
};

// An edit with a caption label above it.
class LabeledEdit : public Edit {
  public:
    LabeledEdit(std::wstring name, std::wstring text, std::wstring labelCaption)
        : Edit(std::move(name), std::move(text)), editLabel_(std::move(labelCaption)) {}

    Label& EditLabel() { return editLabel_; }
    const Label& EditLabel() const { return editLabel_; }

  private:
    Label editLabel_;
};

}  // namespace brisal::ui
