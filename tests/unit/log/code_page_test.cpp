/*
 * Checks how the bytes of a log file become UTF-16 text. A byte-order mark picks UTF-16 in either
 * byte order or UTF-8, and bytes without a mark go through the code page passed in.
 */
#include <gtest/gtest.h>

#include "fakes/fake_log_files.h"
#include "log/code_page.h"

namespace brisal {
namespace {

TEST(DecodeLogText, ByteOrderMarkSelectsTheEncoding) {
    using namespace std::string_literals;
    const test::FakeAnsiCodePage latin1;
    struct Case {
        std::string bytes;
        std::wstring text;
    };
    // The s suffix keeps the zero bytes inside these literals; a plain literal would end at the
    // first one. AC 20 in little-endian order gives 0x20AC.
    const Case cases[] = {
        {"\xFF\xFE"
         "a\0\xAC\x20"s,
         {L'a', 0x20AC}},
        {"\xFE\xFF"
         "\0a\x20\xAC"s,
         {L'a', 0x20AC}},
        {"\xFF\xFE"
         "a\0b"s,
         {L'a', 0xFFFD}},  // an odd last byte
        {"\xEF\xBB\xBF"
         "\xC3\xA9",
         {0xE9}},
        {"\xEF\xBB\xBF", L""},
        {"\xC3\xA9", {0xC3, 0xA9}},  // UTF-8 without a mark is read in the code page
        {"\xFF\xFE\0\0"s, {0}},      // FF FE is tested first
        {"\xFE", {0xFE}},
        {"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(DecodeLogText(c.bytes, latin1), c.text);
    }
}

TEST(DecodeLogText, NothingWhenTheCodePageFails) {
    struct Failing : test::FakeAnsiCodePage {
        Text ToUtf16(std::string_view) const override { return {false, 1113, {}}; }
    } failing;
    EXPECT_EQ(DecodeLogText("abc", failing), std::nullopt);
    // UTF-8 text with a mark never needs the code page, so its failure does no harm here.
    EXPECT_EQ(DecodeLogText("\xEF\xBB\xBF"
                            "abc",
                            failing),
              L"abc");
}

}  // namespace
}  // namespace brisal
