#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_messages.h"
#include "fakes/virtual_time.h"
#include "log/code_page.h"
#include "log/event_log.h"
#include "log/log_files.h"
#include "log/log_files_linux.h"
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

// The message of the Error that AddToLog throws, or "none".
std::wstring AddingFails(EventLog& log, std::wstring_view message) {
    try {
        log.AddToLog(message);
    } catch (const Error& error) {
        return error.Message();
    }
    return L"none";
}

// A real EventLog over the system's files, code page and messages, writing
// <folder>/brisal.log with LF line ends, with virtual time (2024-07-05 14:03:09 UTC) and English
// month names.
class LogLinuxTest : public testing::Test {
  protected:
    fs::path LogPath() const { return folder_ / "brisal.log"; }
    void Start() { log_.Start(FromUtf8(LogPath().string()), kSystemLineBreak); }
    std::wstring FailureOf(std::wstring_view message) { return AddingFails(log_, message); }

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

// brisal_log_writer writing COUNT entries of run RUN to the log at `path`; `output` is the read end
// of its standard output.
struct LogWriter {
    pid_t pid = 0;
    int output = -1;
};

LogWriter StartLogWriter(const std::string& path, int run, long count, const std::string& gate = {}) {
    int output[2];
    if (pipe(output) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    const std::string runText = std::to_string(run);
    const std::string countText = std::to_string(count);
    std::string program = BRISAL_LOG_WRITER;
    char* argv[] = {program.data(),
                    const_cast<char*>(path.c_str()),
                    const_cast<char*>(runText.c_str()),
                    const_cast<char*>(countText.c_str()),
                    gate.empty() ? nullptr : const_cast<char*>(gate.c_str()),
                    nullptr};
    pid_t writer = 0;
    const int spawned = posix_spawn(&writer, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    if (spawned != 0) {
        close(output[0]);
        return {};
    }
    return {writer, output[0]};
}

// What the writer printed until the line that starts with `prefix` came, at most a minute.
std::string ReadUntilLine(int output, const std::string& prefix) {
    std::string text;
    while (text.find("\n" + prefix) == std::string::npos && text.rfind(prefix, 0) != 0) {
        pollfd ready{output, POLLIN, 0};
        char buffer[64];
        if (poll(&ready, 1, 60'000) != 1) {
            break;
        }
        const ssize_t got = read(output, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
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
        const LogWriter writer = StartLogWriter(LogPath().string(), run, 1'000'000);
        ASSERT_GT(writer.pid, 0);
        const bool started = ReadUntilLine(writer.output, "ready").rfind("ready", 0) == 0;
        close(writer.output);
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 50'000)(random)));
        kill(writer.pid, SIGKILL);
        waitpid(writer.pid, nullptr, 0);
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
        // A writer killed while it wrote may leave its temporary file, and nothing else.
        const std::regex temporary("brisal\\.log\\.[A-Za-z0-9]{6}\\.tmp");
        for (const std::string& name : test::Names(folder_.Path())) {
            EXPECT_TRUE(name == "brisal.log" || std::regex_match(name, temporary)) << name;
        }
    }
}

// Two writers of one log at once (two brisal of one name in two folders): neither writes into
// the other's temporary file or moves it away, so every entry is written and the file is whole.
// Both have written their first entry before either writes its second: they write at the same
// time.
TEST_F(LogLinuxTest, TwoWritersOfOneLogNeverShareATemporaryFile) {
    constexpr long kEntries = 300;
    const std::string gate = (folder_ / "gate").string();
    const LogWriter first = StartLogWriter(LogPath().string(), 1, kEntries, gate);
    const LogWriter second = StartLogWriter(LogPath().string(), 2, kEntries, gate);
    ASSERT_GT(first.pid, 0);
    ASSERT_GT(second.pid, 0);
    const std::string firstReady = ReadUntilLine(first.output, "ready");
    const std::string secondReady = ReadUntilLine(second.output, "ready");
    test::WriteFile(gate, "");
    const std::string firstOutput = firstReady + ReadUntilLine(first.output, "failed");
    const std::string secondOutput = secondReady + ReadUntilLine(second.output, "failed");
    fs::remove(gate);
    for (const LogWriter& writer : {first, second}) {
        close(writer.output);
        kill(writer.pid, SIGKILL);
        waitpid(writer.pid, nullptr, 0);
    }
    EXPECT_EQ(firstOutput, "ready\nfailed 0\n");
    EXPECT_EQ(secondOutput, "ready\nfailed 0\n");

    // The file is the whole view of the writer that wrote last.
    const std::string text = test::ReadFile(LogPath());
    const std::regex lines("(\\d{4}-[A-Z][a-z]{2}-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC  run [12] entry \\d+\n)+");
    EXPECT_TRUE(std::regex_match(text, lines)) << text;
    EXPECT_TRUE(text.ends_with(" entry " + std::to_string(kEntries) + "\n"));
    EXPECT_EQ(test::Names(folder_.Path()), std::set<std::string>{"brisal.log"});
}

// The log's system calls, named by what they touch ("folder", "temp" or the file's name), over
// the real calls; writes can be made to stop short and the disk to fill up.
class RecordedCalls final : public PosixFileCalls {
  public:
    explicit RecordedCalls(fs::path folder) : folder_(std::move(folder)) {}

    std::vector<std::string> steps;
    std::size_t writeLimit = SIZE_MAX;  // bytes one write takes at most
    std::optional<std::size_t> room;    // bytes the disk still takes; then ENOSPC

    int Open(const char* path, int flags, mode_t mode) override {
        const int fd = PosixFileCalls::Open(path, flags, mode);
        return Named(fd, fs::path(path) == folder_ ? "folder" : fs::path(path).filename().string(), "open");
    }
    int MakeTemporary(char* pathTemplate, int suffixLength, int flags) override {
        return Named(PosixFileCalls::MakeTemporary(pathTemplate, suffixLength, flags), "temp", "create");
    }
    ssize_t Write(int fd, const void* data, size_t size) override {
        steps.push_back("write " + names_[fd]);
        size = std::min(size, writeLimit);
        if (room) {
            if (*room == 0) {
                errno = ENOSPC;
                return -1;
            }
            size = std::min(size, *room);
            *room -= size;
        }
        return PosixFileCalls::Write(fd, data, size);
    }
    int Sync(int fd) override {
        steps.push_back("fsync " + names_[fd]);
        return PosixFileCalls::Sync(fd);
    }
    int Close(int fd) override {
        steps.push_back("close " + names_[fd]);
        names_.erase(fd);
        return PosixFileCalls::Close(fd);
    }
    int Rename(const char* from, const char* to) override {
        steps.push_back("rename " + Name(from) + " " + Name(to));
        return PosixFileCalls::Rename(from, to);
    }
    int Unlink(const char* path) override {
        steps.push_back("unlink " + Name(path));
        return PosixFileCalls::Unlink(path);
    }

  private:
    int Named(int fd, const std::string& name, const std::string& step) {
        steps.push_back(step + " " + name + (fd < 0 ? " failed" : ""));
        if (fd >= 0) {
            names_[fd] = name;
        }
        return fd;
    }
    static std::string Name(const char* path) {
        const std::string name = fs::path(path).filename().string();
        return name.ends_with(".tmp") ? "temp" : name;
    }

    fs::path folder_;
    std::map<int, std::string> names_;
};

class LogStepsTest : public testing::Test {
  protected:
    fs::path LogPath() const { return folder_ / "brisal.log"; }
    std::wstring FailureOf(std::wstring_view message) { return AddingFails(log_, message); }

    TempFolder folder_;
    RecordedCalls calls_{folder_.Path()};
    std::unique_ptr<LogFileSystem> files_ = PosixLogFiles(calls_);
    test::VirtualTime time_;
    const FormatSettings format_ = FormatSettings::English();
    ui::Memo view_;
    EventLog log_{view_, *files_, SystemAnsiCodePage(), time_, format_, SystemMessages()};
};

// The new text is on the disk before it takes the log's place, and the move is on the disk before
// the entry counts as written: a crash at any moment leaves one whole file.
TEST_F(LogStepsTest, TheTextIsWrittenAndFlushedThenMovedAndTheFolderFlushed) {
    test::WriteFile(LogPath(), "old\n");
    log_.Start(FromUtf8(LogPath().string()), kSystemLineBreak);
    calls_.steps.clear();
    log_.AddToLog(L"entry");
    EXPECT_EQ(calls_.steps,
              (std::vector<std::string>{"create temp", "write temp", "fsync temp", "close temp",
                                        "rename temp brisal.log", "open folder", "fsync folder", "close folder"}));
    EXPECT_EQ(test::ReadFile(LogPath()), "old\n2024-Jul-05 14:03:09 UTC  entry\n");
}

// A write that stops short goes on with the rest; a full disk is reported as what it is, and the
// log file keeps its text.
TEST_F(LogStepsTest, AShortWriteGoesOnAndAFullDiskSaysSo) {
    test::WriteFile(LogPath(), "old\n");
    log_.Start(FromUtf8(LogPath().string()), kSystemLineBreak);
    calls_.writeLimit = 7;
    EXPECT_EQ(FailureOf(L"a longer entry"), L"none");
    EXPECT_EQ(test::ReadFile(LogPath()), "old\n2024-Jul-05 14:03:09 UTC  a longer entry\n");

    calls_.writeLimit = SIZE_MAX;
    calls_.room = 20;
    EXPECT_EQ(FailureOf(L"full"),
              L"Cannot create file \"" + FromUtf8(LogPath().string()) + L"\". No space left on device");
    EXPECT_EQ(test::ReadFile(LogPath()), "old\n2024-Jul-05 14:03:09 UTC  a longer entry\n");
    EXPECT_EQ(test::Names(folder_.Path()), std::set<std::string>{"brisal.log"});
}

// The same on the real system: past the file-size limit a write stops short and the next one fails.
TEST_F(LogLinuxTest, AFileSizeLimitStopsTheWriteWithItsReason) {
    Start();
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const sighandler_t handler = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before;
    limit.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const std::wstring failure = FailureOf(L"an entry longer than the limit");
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, handler);
    EXPECT_EQ(failure, L"Cannot create file \"" + FromUtf8(LogPath().string()) + L"\". File too large");
    EXPECT_EQ(test::Names(folder_.Path()), std::set<std::string>{});
}

}  // namespace
}  // namespace brisal
