/*
 * Checks a multi-line text that is held with CR LF breaks and addressed by line number or
 * character offset. Changes go to the text first and are then passed to a peer, which a real
 * control can use to repeat just the edit. Removing old lines and appending new ones work together
 * through LineStart(), and BeginUpdate() and EndUpdate() hold back redrawing around them.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ui/memo.h"

namespace brisal {
namespace {

TEST(Memo, CountsLinesWithoutTheEmptyOneAfterAFinalBreak) {
    struct Case {
        const wchar_t* text;
        int lines;
    };
    const Case cases[] = {
        {L"", 0}, {L"a", 1}, {L"a\r\n", 1}, {L"a\r\nb\r\n", 2}, {L"a\r\nb", 2}, {L"\r\n", 1}, {L"\r\n\r\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        const ui::Memo memo(c.text);
        EXPECT_EQ(memo.LineCount(), c.lines);
        // An empty memo has 0 lines, so the maximum keeps the index from becoming -1.
        EXPECT_EQ(memo.LastLineStart(), memo.LineStart(std::max(c.lines - 1, 0)));
    }
}

TEST(Memo, HoldsEveryKindOfLineBreakAsCrLf) {
    ui::Memo memo;
    // Only CR followed by LF is one break. The LF CR before the e is two breaks with an empty line
    // between them, which makes six lines.
    memo.SetText(L"a\nb\rc\r\nd\n\re");
    EXPECT_EQ(memo.Text(), L"a\r\nb\r\nc\r\nd\r\n\r\ne");
    EXPECT_EQ(memo.LineCount(), 6);
}

TEST(Memo, LineStartAndRemove) {
    ui::Memo memo(L"one\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(memo.LineStart(0), 0u);
    // The offset counts both characters of the break: three letters plus CR LF make 5.
    EXPECT_EQ(memo.LineStart(1), 5u);
    EXPECT_EQ(memo.LineStart(2), 10u);
    EXPECT_EQ(memo.LineStart(3), memo.Text().size());
    // A line past the end starts at the end of the text, so Remove(0, LineStart(n)) with too large
    // an n would clear the memo and not run past it.
    EXPECT_EQ(memo.LineStart(9), memo.Text().size());
    memo.Remove(0, memo.LineStart(2));
    EXPECT_EQ(memo.Text(), L"three\r\n");
}

TEST(Memo, AppendLine) {
    ui::Memo memo;
    memo.AppendLine(L"first");
    memo.AppendLine(L"");
    EXPECT_EQ(memo.Text(), L"first\r\n\r\n");
    // A text without a final break is joined with CR LF and still ends without one.
    ui::Memo unterminated(L"old");
    unterminated.AppendLine(L"new");
    EXPECT_EQ(unterminated.Text(), L"old\r\nnew");
    // A break inside the appended text is turned into CR LF as well, so one call can add more than
    // one line.
    unterminated.AppendLine(L"two\nlines");
    EXPECT_EQ(unterminated.Text(), L"old\r\nnew\r\ntwo\r\nlines");
    EXPECT_EQ(unterminated.LineCount(), 4);
}

TEST(Memo, TellsItsPeerWhatChanged) {
    // Writes all notifications into one string, so the test checks their order across the
    // different callbacks as well as their arguments.
    struct Recorder : ui::MemoPeer {
        std::wstring log;
        void TextReplaced(const std::wstring& text) override { log += L"[set " + text + L"]"; }
        void Removed(std::size_t start, std::size_t count) override {
            log += L"[remove " + std::to_wstring(start) + L"," + std::to_wstring(count) + L"]";
        }
        void Appended(std::size_t start, std::wstring_view text) override {
            log += L"[append " + std::to_wstring(start) + L" " + std::wstring(text) + L"]";
        }
        void CaretPlaced(std::size_t position) override { log += L"[caret " + std::to_wstring(position) + L"]"; }
        void RedrawSuspended(bool suspended) override { log += suspended ? L"[hold]" : L"[paint]"; }
    } peer;
    ui::Memo memo;
    memo.SetPeer(&peer);
    memo.SetText(L"ab\r\n");
    memo.BeginUpdate();
    // Calls nest: only the outermost pair reaches the peer, hence a single hold and a single paint
    // in the log.
    memo.BeginUpdate();
    memo.Remove(0, 4);
    memo.AppendLine(L"c");
    memo.EndUpdate();
    memo.EndUpdate();
    // Position 99 is limited to the text length, which is 3 for c and its CR LF.
    memo.SetCaret(99);
    EXPECT_EQ(peer.log, L"[set ab\r\n][hold][remove 0,4][append 0 c\r\n][paint][caret 3]");
}

}  // namespace
}  // namespace brisal
