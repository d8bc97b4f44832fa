#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "ui/font.h"

namespace brisal::ui {

// What a window peer does to mirror a form.
class FormPeer {
  public:
    virtual ~FormPeer() = default;
    virtual void CaptionChanged() = 0;
    virtual void FontChanged() = 0;
    // The close query allowed a close.
    virtual void Closed() = 0;
};

// A top-level window: caption, font and closing. Its controls follow its font.
class Form {
  public:
    // `designFont` is at 96 dpi; the form holds it at the screen's density.
    Form(const FontSystem& fonts, std::wstring caption, const Font& designFont);
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    const std::wstring& Caption() const { return caption_; }
    void SetCaption(std::wstring caption);

    const Font& GetFont() const { return font_; }
    void SetFont(Font font);

    bool DesktopFont() const { return desktopFont_; }
    // Switching on takes the desktop's icon-title font at once and again whenever the system
    // reports changed settings. Throws Error when the system gives no such font; the form then
    // keeps its font and stays off.
    void SetDesktopFont(bool desktopFont);
    // The system reports changed settings.
    void SettingsChanged();

    int Dpi() const { return fonts_.Dpi(); }
    const FontSystem& Fonts() const { return fonts_; }
    // Measured on the window's drawing surface, in the form's current font.
    int TextWidth(std::wstring_view text) const { return fonts_.TextWidth(font_, text); }
    int TextHeight(std::wstring_view text) const { return fonts_.TextHeight(font_, text); }

    // Asked whenever the window is to close; its answer decides. Without one, closing goes on.
    void SetOnCloseQuery(std::function<bool()> onCloseQuery) { onCloseQuery_ = std::move(onCloseQuery); }
    bool CloseQuery();
    // Runs the close query and, when it allows the close, closes: whether it did.
    bool Close();

    void SetPeer(FormPeer* peer) { peer_ = peer; }

  private:
    const FontSystem& fonts_;
    std::wstring caption_;
    Font font_;
    bool desktopFont_ = false;
    std::function<bool()> onCloseQuery_;
    FormPeer* peer_ = nullptr;
};

}  // namespace brisal::ui
