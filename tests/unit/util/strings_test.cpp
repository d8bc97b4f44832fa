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
    struct Case {
        std::wstring text;
        const char* bytes;
    };
    const Case cases[] = {
        {L"Cannot create file", "Cannot create file"},
        {L"caf\u00e9 \u20ac", "caf\xc3\xa9 \xe2\x82\xac"},
        {{0xD83D, 0xDE00, L'!'}, "\xF0\x9F\x98\x80!"},  // a surrogate pair is one character
        {{L'a', 0xD83D}, "a\xEF\xBF\xBD"},              // a lone surrogate becomes U+FFFD
        {{0xDE00, L'b'},
         "\xEF\xBF\xBD"
         "b"},
        {{0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {L"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(ToUtf8(c.text), c.bytes);
    }
}

TEST(Strings, FromUtf8WellFormedAndIllFormedSequences) {
    struct Case {
        const char* bytes;
        std::wstring text;
    };
    const Case cases[] = {
        {"plain", L"plain"},
        {"\xC3\xA9\xE2\x82\xAC", {0xE9, 0x20AC}},
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},  // beyond U+FFFF: a surrogate pair everywhere
        {"a\x80z", {L'a', 0xFFFD, L'z'}},
        {"\xC0\xAF", {0xFFFD, 0xFFFD}},  // overlong "/"
        {"\xE0\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},              // a surrogate
        {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // above U+10FFFF
        {"\xE2\x82"
         "A",
         {0xFFFD, L'A'}},            // one U+FFFD for the cut-off sequence
        {"\xF0\x9F\x98", {0xFFFD}},  // cut off at the end
        {"\xFF", {0xFFFD}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(FromUtf8(c.bytes), c.text);
    }
}

// Names the system keeps as bytes come back byte for byte, whatever they hold; UTF-8 in them reads
// as FromUtf8 reads it.
TEST(Strings, NameBytesRoundTrip) {
    struct Case {
        std::string bytes;
        std::wstring text;
    };
    const Case cases[] = {
        {"torvek", L"torvek"},
        {"caf\xC3\xA9", {L'c', L'a', L'f', 0xE9}},
        {"\xFF\xFE\xC3\x28", {0xDCFF, 0xDCFE, 0xDCC3, L'('}},  // each stray byte its own escape
        {"\xF0\x9F\x98\x80\x80", {0xD83D, 0xDE00, 0xDC80}},    // a pair, then a stray byte
        {"\xED\xA0\x80", {0xDCED, 0xDCA0, 0xDC80}},            // an encoded surrogate is not UTF-8
        {"\xE2\x82", {0xDCE2, 0xDC82}},
        {"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(FromNameBytes(c.bytes), c.text);
        EXPECT_EQ(ToNameBytes(c.text), c.bytes);
    }
    // Elsewhere the escapes are not text: the log gets U+FFFD for them.
    EXPECT_EQ(ToUtf8(FromNameBytes("a\xFF")), "a\xEF\xBF\xBD");
    // A lone surrogate that no byte stands for stays U+FFFD.
    EXPECT_EQ(ToNameBytes(std::wstring{0xDC41, 0xD83D}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(VersionInfo, StringPathUsesLowerCaseHexLanguageFirst) {
    EXPECT_EQ(VersionStringPath(0x0409, 0x04B0, L"FileVersion"), L"\\StringFileInfo\\040904b0\\FileVersion");
    EXPECT_EQ(VersionStringPath(0x0000, 0xFFFF, L"X"), L"\\StringFileInfo\\0000ffff\\X");
}

}  // namespace
}  // namespace brisal
