// Brisal.exe takes no DLL from its own folder, where any user may add files once it is installed:
// none of its calls reaches a version.dll planted there, and the version text still comes from the
// system's.

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "e2e_fixture.h"

namespace brisal::test {
namespace {

// Wine takes its own build of a system DLL over a file of that name beside the program; this makes it
// prefer the file for Brisal.exe, as Windows does. Windows ignores the key.
class PreferVersionDllFile {
  public:
    PreferVersionDllFile() {
        HKEY key = nullptr;
        const std::wstring path = std::wstring(kAppKey) + L"\\DllOverrides";
        if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
            ERROR_SUCCESS) {
            static constexpr wchar_t kOrder[] = L"native,builtin";
            set_ = RegSetValueExW(key, L"version", 0, REG_SZ, reinterpret_cast<const BYTE*>(kOrder), sizeof(kOrder)) ==
                   ERROR_SUCCESS;
            RegCloseKey(key);
        }
    }
    ~PreferVersionDllFile() { RegDeleteTreeW(HKEY_CURRENT_USER, kAppKey); }
    PreferVersionDllFile(const PreferVersionDllFile&) = delete;
    PreferVersionDllFile& operator=(const PreferVersionDllFile&) = delete;

    bool Set() const { return set_; }

  private:
    static constexpr const wchar_t* kAppKey = L"Software\\Wine\\AppDefaults\\Brisal.exe";
    bool set_ = false;
};

TEST_F(BrisalE2e, AVersionDllBesideTheExecutableServesNoneOfItsCalls) {
    namespace fs = std::filesystem;
    const fs::path planted = fs::path(ExeFolder()) / L"planted" / L"version.dll";
    const std::wstring marker = Folder() + L"version.dll.called";
    ASSERT_TRUE(fs::copy_file(planted, Folder() + L"version.dll"));

    const PreferVersionDllFile preferFile;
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
