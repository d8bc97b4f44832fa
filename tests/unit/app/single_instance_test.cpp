#include <gtest/gtest.h>

#include <string>

#include "app/single_instance.h"

namespace brisal {
namespace {

std::wstring AsciiUpper(std::wstring_view text) {
    std::wstring upper(text);
    for (wchar_t& c : upper) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - 0x20);
        }
    }
    return upper;
}

std::wstring Name(std::wstring_view path) {
    return InstanceName(path, AsciiUpper);
}

TEST(InstanceName, IsOneForEverySpellingOfAPathAndAnotherForAnyOtherPath) {
    const std::wstring name = Name(L"C:\\Tools\\Brisal.exe");
    EXPECT_EQ(Name(L"c:\\tools\\BRISAL.EXE"), name);
    EXPECT_EQ(Name(L"C:\\TOOLS\\brisal.exe"), name);

    // A renamed copy, a copy elsewhere, and paths that differ from it by little.
    const wchar_t* others[] = {L"C:\\Tools\\Brisal2.exe", L"D:\\Tools\\Brisal.exe", L"C:\\Tools\\Brisal.exe ",
                               L"C:\\Tools\\Brisal\\exe", L"C:\\Tools\\Brisal.exe\\x.exe"};
    for (const wchar_t* other : others) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(other)));
        EXPECT_NE(Name(other), name);
    }
}

// A kernel object's name may hold no "\" and at most MAX_PATH (260) characters, whatever the path.
TEST(InstanceName, IsAValidObjectNameForAnyPath) {
    const std::wstring longPath = L"\\\\?\\C:\\" + std::wstring(32000, L'a') + L"\\Brisal.exe";
    for (const std::wstring& path : {std::wstring(L"C:\\Tools\\Brisal.exe"), longPath, std::wstring()}) {
        const std::wstring name = Name(path);
        EXPECT_TRUE(name.starts_with(L"Brisal.Instance.")) << testing::PrintToString(name);
        EXPECT_EQ(name.find(L'\\'), std::wstring::npos);
        EXPECT_LT(name.size(), 100u);
    }
}

}  // namespace
}  // namespace brisal
