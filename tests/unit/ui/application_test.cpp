#include <gtest/gtest.h>

#include <stdexcept>

#include "fakes/fake_messages.h"
#include "ui/application.h"
#include "util/error.h"
#include "util/filename.h"

namespace brisal {
namespace {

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

// Timers keep firing while an error box is open; a failure that repeats at each firing must not
// stack a box on the open one.
TEST(Application, WhileAnErrorBoxIsOpenFurtherFailuresAddNone) {
    test::FakeMessageBoxes boxes;
    ui::Application app(boxes, L"Brisal");
    int failures = 0;
    const auto fail = [&] {
        ++failures;
        throw Error(L"Cannot create file \"C:\\x.log\". Access is denied");
    };
    boxes.whileShown = [&] {
        app.Dispatch(fail);
        app.Dispatch(fail);
    };
    app.Dispatch(fail);
    EXPECT_EQ(failures, 3);
    EXPECT_EQ(boxes.shown.size(), 1u);
    boxes.whileShown = nullptr;
    app.Dispatch(fail);
    EXPECT_EQ(boxes.shown.size(), 2u) << "once closed, the next failure shows again";
}

TEST(Application, AStandardExceptionsTextIsReadAsUtf8) {
    test::FakeMessageBoxes boxes;
    ui::Application app(boxes, L"Brisal");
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
