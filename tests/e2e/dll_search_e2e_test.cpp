// Brisal.exe takes no DLL from its own folder, where any user may add files once it is installed:
// none of its calls reaches a version.dll planted there, though those of a program beside it that
// imports the DLL do, and the version text still comes from the system's.

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "e2e_fixture.h"

namespace brisal::test {
namespace {

// Wine takes its own build of a system DLL over a file of that name beside the program; this makes it
// prefer the file for the program of that name, as Windows does. Windows ignores the key.
class PreferVersionDllFile {
  public:
    explicit PreferVersionDllFile(const std::wstring& program) : appKey_(L"Software\\Wine\\AppDefaults\\" + program) {
        HKEY key = nullptr;
        const std::wstring path = appKey_ + L"\\DllOverrides";
        if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
            ERROR_SUCCESS) {
            static constexpr wchar_t kOrder[] = L"native,builtin";
            set_ = RegSetValueExW(key, L"version", 0, REG_SZ, reinterpret_cast<const BYTE*>(kOrder), sizeof(kOrder)) ==
                   ERROR_SUCCESS;
            RegCloseKey(key);
        }
    }
    ~PreferVersionDllFile() { RegDeleteTreeW(HKEY_CURRENT_USER, appKey_.c_str()); }
    PreferVersionDllFile(const PreferVersionDllFile&) = delete;
    PreferVersionDllFile& operator=(const PreferVersionDllFile&) = delete;

    bool Set() const { return set_; }

  private:
    std::wstring appKey_;
    bool set_ = false;
};

TEST_F(BrisalE2e, AVersionDllBesideTheExecutableServesNoneOfItsCalls) {
    namespace fs = std::filesystem;
    const fs::path planted = fs::path(ExeFolder()) / L"planted" / L"version.dll";
    const std::wstring marker = Folder() + L"version.dll.called";
    ASSERT_TRUE(fs::copy_file(planted, Folder() + L"version.dll"));

    // The control: a program in the same folder that imports version.dll as most do reaches the
    // planted file, so the marker can fire here.
    const std::wstring reader = Folder() + L"VersionReader.exe";
    ASSERT_TRUE(fs::copy_file(fs::path(ExeFolder()) / L"VersionReader.exe", reader));
    {
        const PreferVersionDllFile preferFile(L"VersionReader.exe");
        ASSERT_TRUE(preferFile.Set());
        ChildProcess control(reader, L"", {.creationFlags = CREATE_NO_WINDOW});
        ASSERT_TRUE(control.WaitForExit());
        EXPECT_EQ(control.ExitCode(), std::optional<DWORD>(0));
    }
    ASSERT_TRUE(fs::exists(marker)) << "the planted version.dll's marker cannot fire here";
    ASSERT_TRUE(fs::remove(marker));

    const PreferVersionDllFile preferFile(L"Brisal.exe");
    ASSERT_TRUE(preferFile.Set());
    StartBrisal();
    // The start entry carries the version read through version.dll.
    if (!HasFatalFailure()) {
        EXPECT_TRUE(WaitForLogEntry(L"Monitor program V1.0.0.0 starting"));
    }
    EXPECT_FALSE(fs::exists(marker)) << "Brisal.exe called the version.dll beside it";
}

}  // namespace
}  // namespace brisal::test
