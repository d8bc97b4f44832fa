#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "fakes/fake_messages.h"
#include "fakes/virtual_time.h"
#include "log/code_page.h"
#include "log/event_log.h"
#include "log/log_files.h"
#include "support_linux.h"
#include "ui/memo.h"
#include "util/error.h"
#include "util/error_text.h"
#include "util/strings.h"

namespace brisal {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::TempFolder;

// Linux has no ANSI code page: the log is UTF-8, and bytes that are not UTF-8 are refused rather
// than read with replacement characters.
TEST(Utf8CodePage, ConvertsUtf8AndRefusesWhatIsNot) {
    const AnsiCodePage& codePage = SystemAnsiCodePage();
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::wstring> text;
    };
    const Case cases[] = {
        {"two-byte", "caf\xC3\xA9", L"caf\u00e9"},
        {"four-byte", "\xF0\x9F\x98\x80", std::wstring{0xD83D, 0xDE00}},
        {"a replacement character of its own",
         "a\xEF\xBF\xBD"
         "b",
         L"a\uFFFDb"},
        {"empty", "", L""},
        {"Latin-1", "caf\xE9", std::nullopt},
        {"a replacement character and a bad byte", "\xEF\xBF\xBD\xFF", std::nullopt},
        {"an encoded surrogate", "\xED\xA0\x80", std::nullopt},
        {"an overlong form", "\xC0\x80", std::nullopt},
        {"cut short", "ab\xE2\x82", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AnsiCodePage::Text text = codePage.ToUtf16(c.bytes);
        EXPECT_EQ(text.ok, c.text.has_value());
        if (c.text) {
            EXPECT_EQ(text.text, *c.text);
        } else {
            EXPECT_EQ(text.error, static_cast<std::uint32_t>(EILSEQ));
        }
    }
    const AnsiCodePage::Bytes bytes = codePage.FromUtf16(std::wstring{L'\x0416', 0xD83D, 0xDE00, 0xD800, L'.'});
    EXPECT_TRUE(bytes.ok);
    EXPECT_EQ(bytes.bytes, "\xD0\x96\xF0\x9F\x98\x80\xEF\xBF\xBD.") << "a lone surrogate becomes U+FFFD";
}

// A real EventLog over the system's files, code page and messages, writing
// <folder>/brisal.log with LF line ends, with virtual time (2024-07-05 14:03:09 UTC) and English
// month names.
class LogLinuxTest : public testing::Test {
  protected:
    fs::path LogPath() const { return folder_ / "brisal.log"; }
    void Start() { log_.Start(FromUtf8(LogPath().string()), kSystemLineBreak); }
    // The message of the Error that AddToLog throws, or "none".
    std::wstring FailureOf(std::wstring_view message) {
        try {
            log_.AddToLog(message);
        } catch (const Error& error) {
            return error.Message();
        }
        return L"none";
    }

    TempFolder folder_;
    test::VirtualTime time_;
    const FormatSettings format_ = FormatSettings::English();
    ui::Memo view_;
    EventLog log_{view_, SystemLogFiles(), SystemAnsiCodePage(), time_, format_, SystemMessages()};
};

// Read in the encoding its mark names, else as UTF-8, with any line break; written back in UTF-8
// without a mark and with LF. A file that is not UTF-8 is kept aside whole.
TEST_F(LogLinuxTest, ReadsEachEncodingAndWritesUtf8WithLf) {
    struct Case {
        const char* name;
        std::string bytes;
        bool endsWithLineBreak;
    };
    const Case cases[] = {
        {"UTF-16 LE",
         "\xFF\xFE"
         "o\0n\0e\0\r\0\n\0\x16\x04\n\0t\0\r\0"s,
         true},
        {"UTF-16 BE",
         "\xFE\xFF"
         "\0o\0n\0e\0\r\0\n\x04\x16\0\n\0t"s,
         false},
        {"UTF-8 with mark",
         "\xEF\xBB\xBF"
         "one\r\n\xD0\x96\rt\n",
         true},
        {"UTF-8", "one\r\n\xD0\x96\nt", false},
    };
    const std::string entry = "2024-Jul-05 14:03:09 UTC  entry \xD0\x96";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::WriteFile(LogPath(), c.bytes);
        Start();
        EXPECT_EQ(view_.Text(), c.endsWithLineBreak ? L"one\r\n\x0416\r\nt\r\n" : L"one\r\n\x0416\r\nt");
        log_.AddToLog(L"entry \x0416");
        // A last line without a line break stays so.
        EXPECT_EQ(test::ReadFile(LogPath()), "one\n\xD0\x96\nt\n" + entry + (c.endsWithLineBreak ? "\n" : ""));
        EXPECT_EQ(test::Names(folder_.Path()), std::set<std::string>{"brisal.log"});
    }

    test::WriteFile(LogPath(), "caf\xE9\n");
    Start();
    EXPECT_EQ(view_.Text(), L"");
    log_.AddToLog(L"entry \x0416");
    EXPECT_EQ(test::ReadFile(LogPath()), entry + "\n");
    EXPECT_EQ(test::ReadFile(folder_ / "brisal.log.20240705-140309.unreadable"), "caf\xE9\n");
}

TEST_F(LogLinuxTest, AFileThatCannotBeCreatedGivesThePathAndTheSystemsReason) {
    test::WriteFile(folder_ / "file", "");
    struct Case {
        fs::path log;
        const wchar_t* reason;
    };
    const Case cases[] = {
        {folder_ / "missing/brisal.log", L"No such file or directory"},
        {folder_ / "file/brisal.log", L"Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log.string());
        log_.Start(FromUtf8(c.log.string()), kSystemLineBreak);
        EXPECT_EQ(FailureOf(L"entry"), L"Cannot create file \"" + FromUtf8(c.log.string()) + L"\". " + c.reason);
    }
}

TEST_F(LogLinuxTest, AnOversizedFileIsKeptWithoutOverwritingAnother) {
    test::WriteFile(LogPath(), "");
    fs::resize_file(LogPath(), kLogFileLoadLimit + 1);
    test::WriteFile(folder_ / "brisal.log.20240705-140309.unreadable", "earlier");
    Start();
    EXPECT_NE(FailureOf(L"first"), L"none");
    EXPECT_EQ(test::ReadFile(folder_ / "brisal.log.20240705-140309.unreadable"), "earlier");

    time_.Advance(1000);
    EXPECT_EQ(FailureOf(L"second"), L"none");
    EXPECT_EQ(fs::file_size(folder_ / "brisal.log.20240705-140310.unreadable"), kLogFileLoadLimit + 1);
    EXPECT_EQ(test::Names(folder_.Path()), (std::set<std::string>{"brisal.log", "brisal.log.20240705-140309.unreadable",
                                                                  "brisal.log.20240705-140310.unreadable"}));
}

TEST_F(LogLinuxTest, TheLogLivesInTheUsersStateFolder) {
    struct Case {
        const char* name;
        std::optional<std::string> stateHome;
        const wchar_t* exePath;
        fs::path expected;
    };
    const fs::path home = folder_ / "home";
    const Case cases[] = {
        {"XDG_STATE_HOME", (folder_ / "state").string(), L"/usr/bin/brisal", folder_ / "state/Ostrand/brisal.log"},
        {"unset", std::nullopt, L"/usr/bin/brisal", home / ".local/state/Ostrand/brisal.log"},
        {"relative, which the rules ignore", "state", L"/opt/x/Brisal.bin", home / ".local/state/Ostrand/Brisal.log"},
    };
    test::ScopedEnvironment homeVariable("HOME", home.string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedEnvironment stateHome("XDG_STATE_HOME", c.stateHome);
        EXPECT_EQ(SystemLogFileName(c.exePath), FromUtf8(c.expected.string()));
        // The folder is made, for the user alone.
        EXPECT_EQ(fs::status(c.expected.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    }
}

// A writer of the log, started and killed at a random moment, over and over: the file is always
// whole, every run's entries follow the last run's, and each line is an entry.
TEST_F(LogLinuxTest, AWriterKilledAtAnyMomentLeavesTheWholeFile) {
    // Named in the trace, so that a failing series of moments can be repeated.
    const unsigned series = std::random_device()();
    SCOPED_TRACE("random series " + std::to_string(series));
    std::mt19937 random(series);
    const std::regex line("\\d{4}-[A-Z][a-z]{2}-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC  run (\\d+) entry (\\d+)");
    for (int run = 1; run <= 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        int output[2];
        ASSERT_EQ(pipe(output), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        const std::string path = LogPath().string();
        const std::string runText = std::to_string(run);
        std::string program = BRISAL_LOG_WRITER;
        std::string count = "1000000";
        char* argv[] = {program.data(), const_cast<char*>(path.c_str()), const_cast<char*>(runText.c_str()),
                        count.data(), nullptr};
        pid_t writer = 0;
        ASSERT_EQ(posix_spawn(&writer, program.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(output[1]);
        pollfd ready{output[0], POLLIN, 0};
        char buffer[16] = {};
        const bool started = poll(&ready, 1, 60'000) == 1 && read(output[0], buffer, sizeof buffer) > 0;
        close(output[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 50'000)(random)));
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);
        ASSERT_TRUE(started);

        const std::string text = test::ReadFile(LogPath());
        ASSERT_FALSE(text.empty());
        ASSERT_EQ(text.back(), '\n');
        int lastRun = 0;
        long lastEntry = 0;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            std::smatch match;
            const std::string entry = text.substr(start, end - start);
            ASSERT_TRUE(std::regex_match(entry, match, line)) << entry;
            const int entryRun = std::stoi(match[1]);
            const long number = std::stol(match[2]);
            if (lastRun != 0) {
                ASSERT_TRUE(entryRun == lastRun ? number == lastEntry + 1 : entryRun == lastRun + 1 && number == 1)
                    << entry << " after run " << lastRun << " entry " << lastEntry;
            }
            lastRun = entryRun;
            lastEntry = number;
        }
        EXPECT_EQ(lastRun, run);
        // A temporary file may be left by the writer killed while it wrote; the next one reuses it.
        const std::set<std::string> names = test::Names(folder_.Path());
        EXPECT_TRUE(names == std::set<std::string>{"brisal.log"} ||
                    names == (std::set<std::string>{"brisal.log", "brisal.log.tmp"}));
    }
}

}  // namespace
}  // namespace brisal
