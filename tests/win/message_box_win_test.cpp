/*
 * Opens real system message boxes on the test thread, which stays blocked in each one until it
 * closes. A second thread finds the box by its caption, records its owner window and text, and
 * clicks the wanted button, which lets the blocked call return. The test joins that thread before
 * it compares the returned button, the owner and the text.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "ui/controls_win.h"
#include "ui/message_box.h"

namespace brisal {
namespace {

// Answers the message box captioned `caption` from another thread, as a user would.
class Answerer {
  public:
    Answerer(std::wstring caption, int button)
        : thread_([this, caption = std::move(caption), button] {
              const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
              HWND box = nullptr;
              // Polls because this thread starts before the caller has shown the box.
              while (!box && std::chrono::steady_clock::now() < end) {
                  Sleep(20);
                  box = FindWindowW(L"#32770", caption.c_str());
              }
              if (!box) {
                  return;
              }
              // Owner and text are read before the click, since the click closes the box and its
              // windows are gone afterwards.
              owner_ = GetWindow(box, GW_OWNER);
              text_ = ui::WindowText(GetDlgItem(box, 0xFFFF));
              SendMessageW(GetDlgItem(box, button), BM_CLICK, 0, 0);
          }) {}
    ~Answerer() { Wait(); }

    void Wait() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // After Wait.
    HWND Owner() const { return owner_; }
    const std::wstring& Text() const { return text_; }

  private:
    HWND owner_ = nullptr;
    std::wstring text_;
    // Declared last so that owner_ and text_ are already initialised when the thread that writes
    // them starts.
    std::thread thread_;
};

TEST(MessageBoxWin, ReturnsTheButtonThatClosedItAndBelongsToTheActiveWindow) {
    const HWND owner = CreateWindowExW(0, L"STATIC", L"Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200,
                                       nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(owner);
    SetForegroundWindow(owner);
    SetActiveWindow(owner);
    ASSERT_EQ(GetActiveWindow(), owner);

    for (const int button : {IDYES, IDNO}) {
        SCOPED_TRACE(button);
        // The button's number makes the caption differ in each round, so the search cannot match
        // the other round's box.
        const std::wstring caption = L"Brisal - Confirm program exit " + std::to_wstring(button);
        Answerer answerer(caption, button);
        const int result =
            ui::SystemMessageBoxes().Show(L"You are still running, are you sure you wish to exit?", caption,
                                          ui::kMbYesNo | ui::kMbIconQuestion | ui::kMbDefButton2);
        answerer.Wait();
        EXPECT_EQ(result, button);
        EXPECT_EQ(answerer.Owner(), owner);
        EXPECT_EQ(answerer.Text(), L"You are still running, are you sure you wish to exit?");
    }
    DestroyWindow(owner);
}

}  // namespace
}  // namespace brisal
