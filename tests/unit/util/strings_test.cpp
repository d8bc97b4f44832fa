#include <gtest/gtest.h>

#include "util/strings.h"
#include "util/version.h"

namespace brisal {
namespace {

TEST(Strings, Hex8) {
    EXPECT_EQ(Hex8(0), L"00000000");
    EXPECT_EQ(Hex8(5), L"00000005");
    EXPECT_EQ(Hex8(0x0004F1aC), L"0004F1AC");
    EXPECT_EQ(Hex8(0xFFFFFFFF), L"FFFFFFFF");
}

TEST(Strings, ParseDecimal) {
    struct Case {
        const wchar_t* text;
        std::int64_t expected;
    };
    const Case cases[] = {
        {L"1234", 1234},
        {L"0", 0},
        {L"-17", -17},
        {L"+5", 5},
        {L"", 0},
        {L" 12", 0},
        {L"12 ", 0},
        {L"1a", 0},
        {L"-", 0},
        {L" ? ", 0},
        {L"4294967295", 4294967295},
        {L"9223372036854775807", 9223372036854775807},
        {L"9223372036854775808", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        EXPECT_EQ(ParseDecimal(c.text), c.expected);
    }
    EXPECT_EQ(ParseDecimal(L"x", -1), -1);
}

TEST(Strings, ToUtf8) {
    EXPECT_EQ(ToUtf8(L"Cannot create file"), "Cannot create file");
    EXPECT_EQ(ToUtf8(L"caf\u00e9 \u20ac"), "caf\xc3\xa9 \xe2\x82\xac");
}

TEST(VersionInfo, StringPathUsesLowerCaseHexLanguageFirst) {
    EXPECT_EQ(VersionStringPath(0x0409, 0x04B0, L"FileVersion"), L"\\StringFileInfo\\040904b0\\FileVersion");
    EXPECT_EQ(VersionStringPath(0x0000, 0xFFFF, L"X"), L"\\StringFileInfo\\0000ffff\\X");
}

}  // namespace
}  // namespace brisal
