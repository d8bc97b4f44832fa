#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fakes/virtual_time.h"
#include "log/code_page.h"
#include "log/event_log.h"
#include "log/log_files.h"
#include "log/log_location_win.h"
#include "support/test_support_win.h"
#include "ui/memo.h"
#include "util/error.h"
#include "util/error_text.h"

namespace brisal {
namespace {

namespace fs = std::filesystem;

using test::FileHolder;
using test::NamedEvent;
using test::ReadBytes;
using test::WaitForEvent;
using test::WriteBytes;

test::ChildProcess StartHelper(const wchar_t* helper, const std::wstring& arguments) {
    return test::ChildProcess(test::ExeFolder() + helper, arguments, {.creationFlags = CREATE_NO_WINDOW});
}

// A fresh folder holding Brisal.exe's log; a real EventLog over the system's files and code page,
// with a fixed clock (2024-07-05 14:03:09 UTC) and English month names.
class LogWinTest : public testing::Test {
  protected:
    void SetUp() override {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::temp_directory_path() /
                  (L"brisal-log-" + std::to_wstring(GetCurrentProcessId()) + L"-" + fs::path(test->name()).wstring());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    fs::path ExePath() const { return folder_ / L"Brisal.exe"; }
    fs::path LogPath() const { return folder_ / L"Brisal.log"; }
    std::set<std::wstring> Names() const {
        std::set<std::wstring> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            names.insert(entry.path().filename().wstring());
        }
        return names;
    }
    static std::wstring CannotCreate(const fs::path& path, std::uint32_t code) {
        return L"Cannot create file \"" + path.wstring() + L"\". " + SystemErrorText(SystemMessages(), code);
    }
    // The message of the Error that AddToLog throws, or "none".
    std::wstring FailureOf(std::wstring_view message) {
        try {
            log_.AddToLog(message);
        } catch (const Error& error) {
            return error.Message();
        }
        return L"none";
    }
    static std::string Narrow(const std::wstring& ascii) { return {ascii.begin(), ascii.end()}; }

    fs::path folder_;
    test::VirtualTime time_;
    const FormatSettings format_ = FormatSettings::English();
    ui::Memo view_;
    EventLog log_{view_, SystemLogFiles(), SystemAnsiCodePage(), time_, format_, SystemMessages()};
};

// The replace's temporary file has a new name each time that nobody can know in advance, and is
// created new: a file planted under the name it had before (the log's name and ".tmp") is neither
// written through nor moved onto the log, nor does it keep the log from being written.
TEST_F(LogWinTest, TheTemporaryFileOfAReplaceHasANameNoOtherWriterKnows) {
    const std::wstring path = LogPath().wstring();
    ASSERT_TRUE(WriteBytes(path + L".tmp", "planted"));
    std::wstring names[2];
    {
        OpenedFile first = SystemLogFiles().CreateTemporary(path, names[0]);
        OpenedFile second = SystemLogFiles().CreateTemporary(path, names[1]);
        ASSERT_TRUE(first.file && second.file) << first.error << " " << second.error;
    }
    EXPECT_NE(names[0], names[1]);
    for (const std::wstring& name : names) {
        EXPECT_TRUE(name.starts_with(path + L".") && name.ends_with(L".tmp") && name != path + L".tmp") << Narrow(name);
        EXPECT_TRUE(fs::remove(name));
    }

    ASSERT_TRUE(ReplaceFileWhole(SystemLogFiles(), path, "entry\r\n").ok());
    EXPECT_EQ(ReadBytes(path), "entry\r\n");
    EXPECT_EQ(ReadBytes(path + L".tmp"), "planted");
    EXPECT_EQ(Names(), (std::set<std::wstring>{L"Brisal.log", L"Brisal.log.tmp"}));
}

// Another process holds the log file open, sharing nothing: the error names the log file and the
// system's reason (wine gives 5 for the replace of a held file, Windows 5 or 32), no temporary file
// of ours stays, and the next entry after the release writes everything. (A file held under the
// temporary file's old fixed name holds up nothing: see above.)
TEST_F(LogWinTest, AHeldFileFailsTheEntryAndTheNextOneCatchesUp) {
    struct Case {
        const wchar_t* held;
        std::set<std::wstring> codes;
    };
    const Case cases[] = {
        // Replacing a held file is refused as access denied; the hold is what is reported.
        {L"Brisal.log", {CannotCreate(LogPath(), 32)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.held));
        WriteBytes(folder_ / c.held, "");
        WriteBytes(LogPath(), "old\r\n");
        log_.Start(LogPath().wstring(), kSystemLineBreak);
        FileHolder holder(folder_ / c.held);
        ASSERT_TRUE(holder.Held());
        const std::wstring failure = FailureOf(L"first");
        EXPECT_TRUE(c.codes.contains(failure)) << Narrow(failure);
        EXPECT_EQ(Names(), (std::set<std::wstring>{L"Brisal.log", c.held}));
        holder.Release();
        EXPECT_EQ(ReadBytes(LogPath()), "old\r\n");

        EXPECT_EQ(FailureOf(L"second"), L"none");
        EXPECT_EQ(ReadBytes(LogPath()),
                  "old\r\n2024-Jul-05 14:03:09 UTC  first\r\n2024-Jul-05 14:03:09 UTC  second\r\n");
        EXPECT_EQ(Names(), std::set<std::wstring>{L"Brisal.log"});
    }
}

// Read in the encoding its mark names (or the ANSI code page, 1252 here), written back in the code
// page with CR LF and no mark.
TEST_F(LogWinTest, ReadsEachEncodingAndWritesTheCodePageWithCrLf) {
    if (GetACP() != 1252) {
        GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 1252: wine takes it from the machine's locale";
    }
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string file;
        std::wstring view;
        std::string written;  // before the entry
    };
    const Case cases[] = {
        {"UTF-8",
         "\xEF\xBB\xBF"
         "caf\xC3\xA9\r\n\xE2\x82\xAC 5 \xD0\x96\r\n",
         L"caf\xE9\r\n\x20AC 5 \x0416\r\n", "caf\xE9\r\n\x80 5 ?\r\n"},
        {"UTF-16 LE",
         "\xFF\xFE"
         "a\0\xE9\0\r\0\n\0\xAC\x20\x16\x04\r\0\n\0"s,
         L"a\xE9\r\n\x20AC\x0416\r\n", "a\xE9\r\n\x80?\r\n"},
        {"UTF-16 BE",
         "\xFE\xFF"
         "\0a\0\xE9\0\r\0\n\x20\xAC\x04\x16\0\r\0\n"s,
         L"a\xE9\r\n\x20AC\x0416\r\n", "a\xE9\r\n\x80?\r\n"},
        {"ANSI", "caf\xE9\r\n\x80\r\n", L"caf\xE9\r\n\x20AC\r\n", "caf\xE9\r\n\x80\r\n"},
        {"LF only", "a\nb\n\nc\n", L"a\r\nb\r\n\r\nc\r\n", "a\r\nb\r\n\r\nc\r\n"},
        {"lone CR", "a\rb\r", L"a\r\nb\r\n", "a\r\nb\r\n"},
        {"no final line break", "a\r\nb", L"a\r\nb", "a\r\nb\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(LogPath(), c.file);
        log_.Start(LogPath().wstring(), kSystemLineBreak);
        EXPECT_EQ(view_.Text(), c.view);
        log_.AddToLog(L"entry");
        const bool unterminated = !c.view.ends_with(L"\r\n");
        EXPECT_EQ(ReadBytes(LogPath()), c.written + "2024-Jul-05 14:03:09 UTC  entry" + (unterminated ? "" : "\r\n"));
    }
}

TEST_F(LogWinTest, AFileOf10000LinesShrinksBy600AtEachEntry) {
    std::string lines;
    for (int i = 0; i < 10000; ++i) {
        lines += "history line " + std::to_string(i) + "\r\n";
    }
    WriteBytes(LogPath(), lines);
    log_.Start(LogPath().wstring(), kSystemLineBreak);
    EXPECT_EQ(view_.LineCount(), 10000);
    for (const int expected : {9401, 8802}) {
        log_.AddToLog(L"entry");
        const std::string written = ReadBytes(LogPath());
        std::size_t breaks = 0;
        for (std::size_t at = written.find("\r\n"); at != std::string::npos; at = written.find("\r\n", at + 2)) {
            ++breaks;
        }
        EXPECT_EQ(breaks, static_cast<std::size_t>(expected));
        EXPECT_EQ(view_.LineCount(), expected);
    }
    EXPECT_TRUE(ReadBytes(LogPath()).starts_with("history line 1200\r\n"));
}

// A file held at start is not unreadable: once released it is loaded, and the entries made
// meanwhile follow its history.
TEST_F(LogWinTest, AFileHeldOpenAtStartIsLoadedOnceReleased) {
    WriteBytes(LogPath(), "history\r\n");
    auto holder = std::make_unique<FileHolder>(LogPath());
    ASSERT_TRUE(holder->Held());
    log_.Start(LogPath().wstring(), kSystemLineBreak);
    EXPECT_EQ(view_.Text(), L"");
    EXPECT_EQ(FailureOf(L"first"), CannotCreate(LogPath(), 32));
    EXPECT_EQ(Names(), std::set<std::wstring>{L"Brisal.log"});
    holder->Release();
    EXPECT_EQ(ReadBytes(LogPath()), "history\r\n");

    EXPECT_EQ(FailureOf(L"second"), L"none");
    EXPECT_EQ(ReadBytes(LogPath()),
              "history\r\n2024-Jul-05 14:03:09 UTC  first\r\n2024-Jul-05 14:03:09 UTC  second\r\n");
    EXPECT_EQ(Names(), std::set<std::wstring>{L"Brisal.log"});
}

// What a killed writer leaves must be one of the whole files it wrote: the history intact, then
// "run R entry N" lines numbered without a gap in each run, the last one ended by CR LF.
void ExpectWholeFile(const std::string& text, const std::vector<std::string>& history, int& linesBefore) {
    ASSERT_TRUE(text.ends_with("\r\n")) << "cut off: ..." << text.substr(text.size() > 80 ? text.size() - 80 : 0);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    ASSERT_GE(lines.size(), history.size());
    ASSERT_TRUE(std::equal(history.begin(), history.end(), lines.begin()));
    int run = 0;
    int entry = 0;
    for (std::size_t i = history.size(); i < lines.size(); ++i) {
        const std::string& line = lines[i];
        int lineRun = 0;
        int lineEntry = 0;
        ASSERT_TRUE(line.size() > 26 && line.substr(20, 6) == " UTC  " &&
                    std::sscanf(line.c_str() + 26, "run %d entry %d", &lineRun, &lineEntry) == 2)
            << line;
        if (lineRun != run) {
            ASSERT_GT(lineRun, run) << line;
            run = lineRun;
            entry = 0;
        }
        ASSERT_EQ(lineEntry, entry + 1) << line;
        entry = lineEntry;
    }
    EXPECT_GE(static_cast<int>(lines.size()), linesBefore);
    linesBefore = static_cast<int>(lines.size());
}

TEST_F(LogWinTest, AWriterKilledAtAnyMomentLeavesAWholeFile) {
    std::vector<std::string> history;
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        history.push_back("history " + std::to_string(i) + std::string(90, '.'));
        text += history.back() + "\r\n";
    }
    WriteBytes(LogPath(), text);
    int lines = 0;
    // Kills at varied moments while about 300 entries of 200 KB each are being written.
    const DWORD killAfterMs[] = {0, 1, 3, 7, 15, 30, 60};
    int run = 0;
    for (const DWORD delay : killAfterMs) {
        ++run;
        SCOPED_TRACE(run);
        NamedEvent ready;
        test::ChildProcess writer =
            StartHelper(L"LogWriter.exe",
                        L"\"" + ExePath().wstring() + L"\" " + std::to_wstring(run) + L" " + ready.Name() + L" 300");
        ASSERT_TRUE(writer);
        ASSERT_TRUE(WaitForEvent(ready, writer));
        Sleep(delay);
        ASSERT_TRUE(TerminateProcess(writer.Handle(), 1));
        ASSERT_TRUE(writer.WaitForExit());
        ExpectWholeFile(ReadBytes(LogPath()), history, lines);
    }
    // A writer killed while it wrote may leave its temporary file, and nothing else; one that ends
    // its entries normally leaves none.
    const std::set<std::wstring> killed = Names();
    for (const std::wstring& name : killed) {
        EXPECT_TRUE(name == L"Brisal.log" || (name.starts_with(L"Brisal.log.") && name.ends_with(L".tmp") &&
                                              name.size() == std::wstring_view(L"Brisal.log..tmp").size() + 16))
            << Narrow(name);
    }
    NamedEvent ready;
    test::ChildProcess writer =
        StartHelper(L"LogWriter.exe",
                    L"\"" + ExePath().wstring() + L"\" " + std::to_wstring(run + 1) + L" " + ready.Name() + L" 1");
    ASSERT_TRUE(WaitForEvent(ready, writer));
    TerminateProcess(writer.Handle(), 1);
    writer.WaitForExit();
    ExpectWholeFile(ReadBytes(LogPath()), history, lines);
    EXPECT_EQ(Names(), killed);
}

// The installed copy is the one in the very folder that the package recorded; any other copy logs
// beside itself, so a look-alike folder must not pass.
TEST(LogLocationWinTest, OnlyTheRecordedFolderIsTheInstalledCopy) {
    struct Case {
        const wchar_t* exePath;
        const wchar_t* installFolder;
        bool installed;
    };
    const Case cases[] = {
        {L"C:\\Program Files\\Brisal\\Brisal.exe", L"C:\\Program Files\\Brisal\\", true},
        {L"C:\\Program Files\\Brisal\\Brisal.exe", L"C:\\Program Files\\Brisal", true},
        {L"c:\\PROGRAM FILES\\brisal\\Brisal.exe", L"C:\\Program Files\\Brisal\\", true},
        {L"C:\\Program Files\\Brisal\\Renamed.exe", L"C:\\Program Files\\Brisal\\", true},
        {L"C:\\Users\\ann\\Downloads\\Brisal\\Brisal.exe", L"C:\\Program Files\\Brisal\\", false},
        {L"C:\\Program Files\\Brisal\\old\\Brisal.exe", L"C:\\Program Files\\Brisal\\", false},
        {L"C:\\Program Files\\Brisal2\\Brisal.exe", L"C:\\Program Files\\Brisal\\", false},
        {L"C:\\Program Files\\Brisal\\Brisal.exe", L"C:\\Program Files\\", false},
        {L"C:\\Program Files\\Brisal\\Brisal.exe", L"", false},
        {L"Brisal.exe", L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.exePath << " in \"" << c.installFolder << "\"");
        EXPECT_EQ(IsInstalledCopy(c.exePath, c.installFolder), c.installed);
    }
}

}  // namespace
}  // namespace brisal
