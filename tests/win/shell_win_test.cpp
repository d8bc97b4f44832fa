/*
 * Asks SystemShell().FileExists about real paths. SetUp builds a fresh folder under the temp
 * directory with restart.cmd and a scripts subfolder, and TearDown deletes it. One test walks a
 * table of paths, the other asks while a second process holds the file.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "launch/shell.h"
#include "support/test_support_win.h"

namespace brisal {
namespace {

namespace fs = std::filesystem;

// The restart file check over real files and folders.
class ShellWin : public testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps two test programs that run at once out of each other's folder.
        folder_ = (fs::temp_directory_path() / (L"brisal-shell-" + std::to_wstring(GetCurrentProcessId()))).wstring();
        fs::remove_all(folder_);
        fs::create_directories(folder_ + L"\\scripts");
        ASSERT_TRUE(test::WriteBytes(Path(L"restart.cmd"), "@echo off\r\n"));
    }
    void TearDown() override {
        // With an error code remove_all reports instead of throwing, so a file still in use cannot
        // fail a test that passed.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    std::wstring Path(const std::wstring& name) const { return folder_ + L"\\" + name; }

    std::wstring folder_;
};

TEST_F(ShellWin, OnlyAFileThatIsThereCountsAsExisting) {
    struct Case {
        const char* what;
        std::wstring path;
        bool exists;
    };
    const Case cases[] = {
        {"file", Path(L"restart.cmd"), true},
        {"file spelt in other letter case", Path(L"RESTART.CMD"), true},
        {"folder", Path(L"scripts"), false},
        {"folder with a trailing separator", Path(L"scripts\\"), false},
        {"missing file", Path(L"missing.cmd"), false},
        {"missing folder on the way", Path(L"missing\\restart.cmd"), false},
        {"file used as a folder", Path(L"restart.cmd\\restart.cmd"), false},
        {"name the system cannot take", Path(L"re<start>.cmd"), false},
        {"wildcard", Path(L"*.cmd"), false},
        {"empty", L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SystemShell().FileExists(c.path), c.exists);
    }
}

TEST_F(ShellWin, AFileThatAnotherProgramHoldsStillExists) {
    test::FileHolder holder(Path(L"restart.cmd"));
    // Without this check the test would pass even when nobody holds the file.
    ASSERT_TRUE(holder.Held());
    EXPECT_TRUE(SystemShell().FileExists(Path(L"restart.cmd")));
}

}  // namespace
}  // namespace brisal
