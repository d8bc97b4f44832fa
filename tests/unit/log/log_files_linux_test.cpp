/*
 * Tests the system's own code page and log files on POSIX, with real files in a temporary folder.
 * The event log runs on the real file layer, while time and messages still come from the test
 * environment, so entry times and the names of kept files are predictable.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fakes/log_fixture.h"
#include "log/code_page.h"
#include "log/event_log.h"
#include "log/log_files.h"
#include "util/error.h"

namespace brisal {
namespace {

namespace fs = std::filesystem;

TEST(PosixCodePage, IsWindows1252WithItsSubstitute) {
    const AnsiCodePage& codePage = SystemAnsiCodePage();
    // The euro sign has a place in this code page, byte 80, while 0x0416 has none and becomes one
    // question mark. The surrogate pair becomes two, one for each UTF-16 unit.
    const AnsiCodePage::Bytes bytes = codePage.FromUtf16(L"caf\xE9 \x20AC \x0416 \xD83D\xDE00.");
    EXPECT_TRUE(bytes.ok);
    EXPECT_EQ(bytes.bytes, "caf\xE9 \x80 ? ??.");
    // Byte 81 has no character assigned, yet decoding keeps it as 0x81 and does not fail.
    const AnsiCodePage::Text text = codePage.ToUtf16("caf\xE9 \x80 \x81.");
    EXPECT_TRUE(text.ok);
    EXPECT_EQ(text.text, L"caf\xE9 \x20AC \x81.");
    EXPECT_TRUE(codePage.FromUtf16(L"").ok);
}

// The POSIX files behind the benchmark, under a real EventLog.
class PosixLogFilesTest : public test::LogEnvironment, public testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart, and what an earlier
        // run left under the same id is removed first.
        folder_ = fs::temp_directory_path() / ("brisal-log-" + std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path Path(const char* name) const { return folder_ / name; }
    // The log's name is derived from this path, giving Brisal.log beside it; the program file
    // itself need not exist.
    std::wstring ExePath() const { return Path("Brisal").wstring(); }
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    fs::path folder_;
    ui::Memo view;
    // The log refers to the view, so it is declared after it and destroyed before it.
    EventLog log{view, SystemLogFiles(), codePage, time, format, messages};
};

TEST_F(PosixLogFilesTest, ReplacesTheFileAndLeavesNoTemporaryFile) {
    std::ofstream(Path("Brisal.log"), std::ios::binary) << "old\n";
    log.Start(ExePath());
    log.AddToLog(L"entry");
    EXPECT_EQ(Read(Path("Brisal.log")), "old\r\n2024-Jul-05 14:03:09 UTC  entry\r\n");
    EXPECT_EQ(Names(), std::set<std::string>{"Brisal.log"});
}

TEST_F(PosixLogFilesTest, KeepsAnOversizedFileWithoutOverwritingAnother) {
    std::ofstream(Path("Brisal.log")).close();
    // Resizing gives the file a length one byte over the limit without writing its content.
    fs::resize_file(Path("Brisal.log"), kLogFileLoadLimit + 1);
    std::ofstream(Path("Brisal.log.20240705-140309.unreadable")) << "earlier";
    log.Start(ExePath());
    EXPECT_THROW(log.AddToLog(L"first"), Error);
    EXPECT_EQ(Read(Path("Brisal.log.20240705-140309.unreadable")), "earlier");

    time.Advance(1000);
    log.AddToLog(L"second");
    // The size shows that the kept file is the oversized one, moved whole.
    EXPECT_EQ(fs::file_size(Path("Brisal.log.20240705-140310.unreadable")), kLogFileLoadLimit + 1);
    EXPECT_EQ(Names(), (std::set<std::string>{"Brisal.log", "Brisal.log.20240705-140309.unreadable",
                                              "Brisal.log.20240705-140310.unreadable"}));
}

}  // namespace
}  // namespace brisal
