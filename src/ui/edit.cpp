/*
 * Stores the edit's text and reports changes: a different text is kept first, so both callbacks,
 * the peer's before Change, read the new one.
 */
#include "ui/edit.h"

namespace brisal::ui {

Edit::Edit(std::wstring name, std::wstring text) : name_(std::move(name)), text_(std::move(text)) {}

void Edit::SetText(std::wstring text) {
    if (text == text_) {
        return;
    }
    text_ = std::move(text);
    if (onTextChanged_) {
        onTextChanged_();
    }
    Change();
}

void Edit::Change() {
    if (onChange_) {
        onChange_();
    }
}

}  // namespace brisal::ui
