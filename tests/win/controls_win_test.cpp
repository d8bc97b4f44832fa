#include <gtest/gtest.h>

#include <string>

#include "ui_fixture_win.h"

namespace brisal {
namespace {

class EditWin : public test::FormFixture {};
class MemoWin : public test::FormFixture {};

std::pair<DWORD, DWORD> Selection(HWND edit) {
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return {start, end};
}

TEST_F(EditWin, TypingChangesTheTextOnceAKeyAndProgramTextDoesNotEcho) {
    const HWND edit = processNameControl.Handle();
    EXPECT_EQ(ui::WindowText(edit), L"Torvek.exe");
    int changes = 0;
    processName.SetOnChange([&] { ++changes; });

    SendMessageW(edit, EM_SETSEL, 10, 10);
    SendMessageW(edit, WM_CHAR, L'4', 1);
    SendMessageW(edit, WM_CHAR, L'2', 1);
    // The caret stayed behind the typing, so the second key landed after the first.
    EXPECT_EQ(processName.Text(), L"Torvek.exe42");
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(Selection(edit), std::make_pair(DWORD{12}, DWORD{12}));

    processName.SetText(L"Other.exe");
    EXPECT_EQ(ui::WindowText(edit), L"Other.exe");
    EXPECT_EQ(changes, 3);

    // Text that arrives without typing, as a paste or from another program, is a change too.
    SetWindowTextW(edit, L"Pasted.exe");
    EXPECT_EQ(processName.Text(), L"Pasted.exe");
    EXPECT_EQ(changes, 4);

    // A change handler that corrects the text shows the correction.
    processName.SetOnChange([&] { processName.SetText(L"Fixed.exe"); });
    SendMessageW(edit, WM_CHAR, L'x', 1);
    EXPECT_EQ(processName.Text(), L"Fixed.exe");
    EXPECT_EQ(ui::WindowText(edit), L"Fixed.exe");
}

TEST_F(MemoWin, FollowsEveryOperationOfTheMemo) {
    const HWND view = memoControl.Handle();
    EXPECT_EQ(ui::WindowText(view), L"MemoLog");
    memo.Clear();
    EXPECT_EQ(ui::WindowText(view), L"");

    memo.SetText(L"2024-Jul-05 14:03:09 UTC  one\r\n2024-Jul-05 14:03:10 UTC  two\r\n");
    memo.BeginUpdate();
    memo.AppendLine(L"three");
    memo.Remove(0, memo.LineStart(1));
    memo.AppendLine(L"four");
    memo.EndUpdate();
    memo.SetCaret(memo.LineStart(memo.LineCount() - 1));
    EXPECT_EQ(ui::WindowText(view), memo.Text());
    EXPECT_EQ(ui::WindowText(view), L"2024-Jul-05 14:03:10 UTC  two\r\nthree\r\nfour\r\n");
    const auto caret = static_cast<DWORD>(memo.Caret());
    EXPECT_EQ(Selection(view), std::make_pair(caret, caret));

    // A text without a final line break.
    memo.SetText(L"old");
    memo.AppendLine(L"new");
    EXPECT_EQ(ui::WindowText(view), L"old\r\nnew");
}

TEST_F(MemoWin, Holds6000LongLinesAndGrowsPastThem) {
    const HWND view = memoControl.Handle();
    std::wstring text;
    const std::wstring tail(200, L'x');
    for (int i = 0; i < 6000; ++i) {
        text += L"2024-Jul-05 14:03:09 UTC  line " + std::to_wstring(i) + L" " + tail + L"\r\n";
    }
    memo.SetText(text);
    // Adding goes through the edit's own typing limit, which the view must have raised.
    memo.BeginUpdate();
    memo.Remove(0, memo.LineStart(1));
    memo.AppendLine(L"2024-Jul-05 14:03:10 UTC  line 6000 " + tail);
    memo.EndUpdate();
    memo.SetCaret(memo.LineStart(memo.LineCount() - 1));

    ASSERT_EQ(memo.LineCount(), 6000);
    EXPECT_EQ(static_cast<std::size_t>(GetWindowTextLengthW(view)), memo.Text().size());
    EXPECT_TRUE(ui::WindowText(view) == memo.Text()) << "the view's text differs from the memo's";
    // The caret is on the last line, and the view scrolled down to it.
    EXPECT_EQ(SendMessageW(view, EM_LINEFROMCHAR, memo.Caret(), 0), 5999);
    EXPECT_GT(SendMessageW(view, EM_GETFIRSTVISIBLELINE, 0, 0), 5900);
}

TEST_F(MemoWin, IsReadOnlyAndDoesNotWrap) {
    memo.SetText(std::wstring(2000, L'w'));
    EXPECT_EQ(SendMessageW(memoControl.Handle(), EM_GETLINECOUNT, 0, 0), 1);
    SendMessageW(memoControl.Handle(), WM_CHAR, L'a', 1);
    EXPECT_EQ(ui::WindowText(memoControl.Handle()), memo.Text());
}

}  // namespace
}  // namespace brisal
