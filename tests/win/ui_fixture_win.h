/*
 * Lets a test work with real windows on its own thread. The free functions run the message queue
 * and read place, size and font back from a window handle. FormFixture builds a form with its
 * controls: the plain objects such as Label and Memo come first, then a window, then one control
 * for each object that ties it to that window. Tests act on either and pump messages in between.
 */
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "fakes/fake_messages.h"
#include "ui/controls_win.h"
#include "ui/font_win.h"
#include "ui/form_win.h"
#include "ui/grid_win.h"

namespace brisal::test {

// Runs the messages that are waiting, without waiting for more.
inline void PumpWaiting() {
    MSG message{};
    // Messages posted by a handler during the loop are run too; it ends when the queue is empty.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Runs messages until `done` holds; false when it still does not after `limit`.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        // Wakes on new input or after 20 ms. The timeout matters when `done` depends on the clock
        // or on another process, which need not send this thread a message.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        PumpWaiting();
    }
    return true;
}

// Where a child window sits in its parent's client area.
inline ui::Bounds BoundsOf(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    // The RECT is passed as two points, from screen to parent coordinates. With the parent's
    // client area at (100, 100), a child from (108, 477) to (138, 490) gives {8, 377, 30, 13}.
    MapWindowPoints(nullptr, GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
    return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

inline ui::Size ClientSizeOf(HWND window) {
    RECT rect{};
    GetClientRect(window, &rect);
    // A client rectangle starts at (0, 0), so right and bottom are the width and height.
    return {rect.right, rect.bottom};
}

// The font a window draws its text in.
inline ui::Font FontOf(HWND window) {
    const auto font = reinterpret_cast<HGDIOBJ>(SendMessageW(window, WM_GETFONT, 0, 0));
    LOGFONTW logFont{};
    // WM_GETFONT gives null for a window that uses the system font; the result is then a default
    // Font.
    if (!font || !GetObjectW(font, sizeof(logFont), &logFont)) {
        return {};
    }
    return ui::FromLogFont(logFont);
}

// The system's fonts, but a desktop font the test chooses.
class ScriptedDesktopFont : public ui::FontSystem {
  public:
    // Public so that a test can change it or reset it to nullopt; IconTitleFont reads it anew at
    // each call.
    std::optional<ui::Font> iconTitleFont = ui::Font{L"Tahoma", -15};
    int Dpi() const override { return ui::SystemFonts().Dpi(); }
    std::optional<ui::Font> IconTitleFont() const override { return iconTitleFont; }
    ui::Size TextExtent(const ui::Font& font, std::wstring_view text) const override {
        return ui::SystemFonts().TextExtent(font, text);
    }
};

// A hidden window of Brisal's size with one of each control, placed as Brisal places them.
class FormFixture : public testing::Test {
  protected:
    // Static, as it is called while the members below are still being initialized.
    static ui::FormOptions Options() {
        ui::FormOptions options;
        options.className = L"BrisalTestForm";
        options.clientSize = {458, 408};
        options.mainWindow = false;  // closing it must not end the test's message loop
        return options;
    }
    // Both overloads take the form's own DPI, so the unscaled figures below can be compared with
    // what BoundsOf measures.
    int Scaled(int value) const { return ui::ScaleForDpi(value, form.Dpi()); }
    ui::Bounds Scaled(const ui::Bounds& bounds) const { return ui::ScaleForDpi(bounds, form.Dpi()); }

    // The order of the members matters. Each is built from ones above it: app from boxes, form
    // from fonts, window from app and form, the controls from window and their objects.
    // Destruction runs backwards, so the controls go before the window and the window before what
    // it was given.
    FakeMessageBoxes boxes;
    ui::Application app{boxes, L"Brisal"};
    ScriptedDesktopFont fonts;
    ui::Form form{fonts, L"Brisal test form", ui::Font{L"Tahoma", -11}};

    ui::Label status{L"Note: "};
    ui::Label logLabel{L"Log"};
    ui::Label timestamp{L"Timestamp"};
    ui::Button close{L"Close"};
    ui::StringGrid grid{5, 4, 125, 17};
    ui::LabeledEdit processName{L"ProcessName", L"Torvek.exe", L"Process name to monitor"};
    ui::Memo memo{L"MemoLog"};
    ui::LabeledEdit restartAction{L"RestartAction", L"C:\\Tools\\Quillon\\Torvek\\RestartTorvek.cmd",
                                  L"File name of program or script to run for restart"};

    ui::FormWindow window{app, form, Options()};
    ui::LabelControl statusControl{window, status, {8, 377, 30, 13}, ui::kAnchorLeft | ui::kAnchorBottom};
    ui::LabelControl logLabelControl{window, logLabel, {8, 111, 17, 13}, ui::kAnchorsDefault};
    ui::LabelControl timestampControl{window,
                                      timestamp,
                                      {399, 111, 51, 13},
                                      ui::kAnchorsDefault,
                                      ui::Alignment::kRight};
    // 367 + 83 = 450 and 375 + 25 = 400, which leaves 8 to the right and bottom edges of the 458
    // by 408 client area, the two edges it is anchored to.
    ui::ButtonControl closeControl{window, close, {367, 375, 83, 25}, ui::kAnchorRight | ui::kAnchorBottom};
    ui::StringGridControl gridControl{window,
                                      grid,
                                      {0, 0, 459, 105},
                                      ui::kAnchorLeft | ui::kAnchorTop | ui::kAnchorRight};
    ui::LabeledEditControl processNameControl{window,
                                              processName,
                                              {8, 296, 153, 21},
                                              ui::kAnchorLeft | ui::kAnchorBottom};
    // Anchored to all four edges. It ends at 130 + 145 = 275, 21 above the process name edit at
    // 296.
    ui::MemoControl memoControl{window,
                                memo,
                                {0, 130, 459, 145},
                                ui::kAnchorLeft | ui::kAnchorTop | ui::kAnchorRight | ui::kAnchorBottom};
    ui::LabeledEditControl restartActionControl{window,
                                                restartAction,
                                                {8, 344, 442, 21},
                                                ui::kAnchorLeft | ui::kAnchorBottom};
};

}  // namespace brisal::test
