/*
 * Holds a window's caption, font and close decision and tells the peer, when one is set, what
 * changed. Each setter stores its value before the call, since the peer reads it back from the
 * form. The desktop font also goes through SetFont, so a settings message that brings the same
 * font notifies nobody.
 */
#include "ui/form.h"

#include "util/error.h"

namespace brisal::ui {

Form::Form(const FontSystem& fonts, std::wstring caption, const Font& designFont)
    : fonts_(fonts), caption_(std::move(caption)), font_(ScaleFont(designFont, fonts.Dpi())) {}

void Form::SetCaption(std::wstring caption) {
    if (caption == caption_) {
        return;
    }
    caption_ = std::move(caption);
    if (peer_) {
        peer_->CaptionChanged();
    }
}

void Form::SetFont(Font font) {
    if (font == font_) {
        return;
    }
    font_ = std::move(font);
    if (peer_) {
        peer_->FontChanged();
    }
}

void Form::SetDesktopFont(bool desktopFont) {
    if (desktopFont == desktopFont_) {
        return;
    }
    if (desktopFont) {
        std::optional<Font> font = fonts_.IconTitleFont();
        if (!font) {
            throw Error(L"The desktop font is not available");
        }
        SetFont(std::move(*font));
    }
    // Reached only when the font could be had; switching off changes just this flag and keeps the
    // current font.
    desktopFont_ = desktopFont;
}

void Form::SettingsChanged() {
    if (!desktopFont_) {
        return;
    }
    // A font the system cannot give now leaves the current one in place.
    if (std::optional<Font> font = fonts_.IconTitleFont()) {
        SetFont(std::move(*font));
    }
}

bool Form::CloseQuery() {
    return !onCloseQuery_ || onCloseQuery_();
}

bool Form::Close() {
    if (!CloseQuery()) {
        return false;
    }
    if (peer_) {
        peer_->Closed();
    }
    return true;
}

}  // namespace brisal::ui
