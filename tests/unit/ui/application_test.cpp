/*
 * Checks how the application turns exceptions from event handlers into error boxes, and how it
 * derives its default title from the executable's path. Dispatch() runs a handler, catches what it
 * throws and shows the text through a fake that records the boxes. While one box is open at most
 * one further failure is kept for later.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "fakes/fake_messages.h"
#include "ui/application.h"
#include "util/error.h"
#include "util/filename.h"

namespace brisal {
namespace {

// The last character decides. A question mark still gets a full stop, while a full stop, an
// exclamation mark or a hyphen does not, and an empty message stays empty.
TEST(Application, ErrorBoxTextEndsWithAFullStopUnlessPunctuated) {
    struct Case {
        const wchar_t* message;
        const wchar_t* shown;
    };
    const Case cases[] = {
        {L"Stream write error", L"Stream write error."},
        {L"Done.", L"Done."},
        {L"Why?", L"Why?."},
        {L"Ends with !", L"Ends with !"},
        {L"Dash -", L"Dash -"},
        {L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.message)));
        EXPECT_EQ(ui::ErrorBoxText(c.message), c.shown);
    }
}

// Neither exception type leaves Dispatch(), so the third handler still runs. Both go through the
// same punctuation rule as ErrorBoxText().
TEST(Application, DispatchShowsAnEscapedFailureAndGoesOn) {
    test::FakeMessageBoxes boxes;
    ui::Application app(boxes, L"Brisal");
    bool after = false;
    app.Dispatch([] { throw Error(L"Cannot create file \"C:\\x.log\". Access is denied"); });
    app.Dispatch([] { throw std::runtime_error("plain"); });
    app.Dispatch([&] { after = true; });
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].text, L"Cannot create file \"C:\\x.log\". Access is denied.");
    EXPECT_EQ(boxes.shown[0].caption, L"Brisal");
    EXPECT_EQ(boxes.shown[0].flags, ui::kMbOk | ui::kMbIconError);
    EXPECT_EQ(boxes.shown[1].text, L"plain.");
    EXPECT_TRUE(after);
}

// Timers keep firing while an error box is open. A failure meanwhile never stacks a box on the
// open one: the first of them waits for it to close, the others are dropped.
TEST(Application, AFailureWhileAnErrorBoxIsOpenIsShownOnceItCloses) {
    test::FakeMessageBoxes boxes;
    ui::Application app(boxes, L"Brisal");
    int failures = 0;
    const auto fail = [&](const wchar_t* message) {
        // The message pointer is captured by value because the outer parameter is gone once this
        // handler has been returned.
        return [&failures, message] {
            ++failures;
            throw Error(message);
        };
    };
    int open = 0;
    int mostOpen = 0;
    // Runs while a box counts as open, in the place of timers that fire meanwhile. The box is
    // already in the list at that point, so a size of 1 means the first box, and the second one
    // triggers no more failures.
    boxes.whileShown = [&] {
        mostOpen = std::max(mostOpen, ++open);
        if (boxes.shown.size() == 1) {
            app.Dispatch(fail(L"Second"));
            app.Dispatch(fail(L"Third"));
        }
        --open;
    };
    app.Dispatch(fail(L"First"));
    // All three handlers ran. Dropping Third loses its box, not the work of its handler.
    EXPECT_EQ(failures, 3);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].text, L"First.");
    EXPECT_EQ(boxes.shown[1].text, L"Second.");
    EXPECT_EQ(mostOpen, 1);

    app.Dispatch(fail(L"Fourth"));
    ASSERT_EQ(boxes.shown.size(), 3u) << "once closed, the next failure shows at once";
    EXPECT_EQ(boxes.shown[2].text, L"Fourth.");
}

TEST(Application, AStandardExceptionsTextIsReadAsUtf8) {
    test::FakeMessageBoxes boxes;
    ui::Application app(boxes, L"Brisal");
    // The two bytes C3 A9 are one character in UTF-8, U+00E9. Read byte by byte they would show as
    // two.
    app.Dispatch([] { throw std::runtime_error("caf\xC3\xA9"); });
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, L"caf\u00e9.");
}

TEST(Application, DefaultTitleKeepsTheFirstCharacterAndLowerCasesTheRestOfTheName) {
    // The mapping shows exactly what it was given.
    const auto marked = [](std::wstring_view text) { return L"<" + std::wstring(text) + L">"; };
    struct Case {
        const wchar_t* exePath;
        const wchar_t* title;
    };
    // The name ends at its first dot, so Brisal.Test.exe gives only Brisal, and .exe gives an
    // empty title. The literal with the surrogate pair is split in two because a hex escape takes
    // in all hex digits that follow, and B and C are such digits.
    const Case cases[] = {
        {L"MIRETTA.EXE", L"M<IRETTA>"},
        {L"Brisal.Test.exe", L"B<risal>"},
        {L"noext", L"n<oext>"},
        {L"X.exe", L"X<>"},
        {L".exe", L"<>"},
        // A first character beyond the basic plane is one character of two units.
        {L"\xD835\xDC00"
         L"BC.exe",
         L"\xD835\xDC00<BC>"},
    };
    // In a folder whose name has a dot: only the file name counts.
    const std::wstring folder = std::wstring(L"my.dir") + kPathSeparators.front();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.exePath)));
        EXPECT_EQ(ui::DefaultApplicationTitle(folder + c.exePath, marked), c.title);
    }
}

}  // namespace
}  // namespace brisal
