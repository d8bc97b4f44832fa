/*
 * Checks that a system message is cleaned up at its end so that it can be built into a longer
 * sentence, using a fake table of messages by error code.
 */
#include <gtest/gtest.h>

#include "fakes/fake_messages.h"
#include "util/error_text.h"

namespace brisal {
namespace {

TEST(SystemErrorText, TrimsTrailingBlanksControlCharactersAndFullStops) {
    test::FakeMessageTable messages;
    // Trimming goes on through any mix of the characters, so a text made only of them becomes
    // empty. Full stops inside the text and the insert mark %1 stay as they are.
    messages.texts = {
        {5, L"Access is denied.\r\n"},
        {10, L"Ends with dots. . .\t \r\n"},
        {11, L"Insert %1 stays.\r\n"},
        {12, L"No trailing anything"},
        {13, L"...\r\n"},
        {14, L"Inner. Full stops. Stay.\x01\x1f"},
    };
    struct Case {
        std::uint32_t code;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {5, L"Access is denied"},
        {10, L"Ends with dots"},
        {11, L"Insert %1 stays"},
        {12, L"No trailing anything"},
        {13, L""},
        {14, L"Inner. Full stops. Stay"},
        {99, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(SystemErrorText(messages, c.code), c.expected);
    }
}

}  // namespace
}  // namespace brisal
