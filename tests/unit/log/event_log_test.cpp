/*
 * Runs an event log against a fake file system, clock and view, and compares the view's text with
 * the bytes in the file. An entry goes to the view first, then the file is rewritten to match the
 * view, and a write that fails throws Error while the view keeps the entry. Start has to come
 * before the first entry, because what it finds (no file, a loaded one, a held one or an
 * unreadable one) decides what that entry does to the file. The clock stands at 14:03:09 until a
 * test advances it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fakes/log_fixture.h"
#include "log/event_log.h"
#include "util/error.h"
#include "util/error_text.h"
#include "util/system_errors.h"

namespace brisal {
namespace {

using test::FakeLogFileSystem;

constexpr const wchar_t* kFolder = L"C:\\Brisal";
// New content is written here, beside the log, and then replaces it, so the old file stays whole
// if writing fails.
constexpr const wchar_t* kTempPath = L"C:\\Brisal\\Brisal.log.tmp";
// The stamp is the clock's starting time, 14:03:09; an entry one second later would use 140309 +
// 1, that is 140310.
constexpr const wchar_t* kKeptPath = L"C:\\Brisal\\Brisal.log.20240705-140309.unreadable";

// Encodes text as the log does, so a view's text can be compared with file bytes, substitutes
// included.
std::string Ansi(std::wstring_view text) {
    return test::FakeAnsiCodePage().FromUtf16(text).bytes;
}

// "line 0" to "line <count - 1>", each ended by CR LF.
std::string NumberedLines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "line " + std::to_string(i) + "\r\n";
    }
    return text;
}

// LogFixture is not itself a test, so tests that need a new log for each case create one as a
// local object and leave the inherited members alone.
class EventLogTest : public test::LogFixture, public testing::Test {
  protected:
    // The message names the log file even when the step that failed concerned the temporary file
    // or moving the old file aside.
    std::wstring CannotCreate(std::uint32_t code) const {
        return L"Cannot create file \"C:\\Brisal\\Brisal.log\". " + SystemErrorText(messages, code);
    }
    // The message of the Error that AddToLog throws, or "none".
    std::wstring FailureOf(std::wstring_view message) {
        // Only Error is turned into text; an exception of another type escapes and fails the test.
        try {
            log.AddToLog(message);
        } catch (const Error& error) {
            return error.Message();
        }
        return L"none";
    }
    std::set<std::wstring> FolderFiles() const { return files.FilesIn(kFolder); }
};

TEST_F(EventLogTest, StartNamesTheLogFileAndLoadsItWithEveryLineBreakAsCrLf) {
    // The input mixes CR LF, a lone LF and a lone CR, and has no final break, which loading must
    // not add. Byte E9 becomes the character 0xE9.
    files.Put(kLogPath, "one\r\ntwo\nthree\rfour\xE9");
    log.Start(kLogPath, L"\r\n");
    EXPECT_EQ(log.LogFileName(), kLogPath);
    EXPECT_EQ(view.Text(), L"one\r\ntwo\r\nthree\r\nfour\xE9");
    EXPECT_EQ(files.OpenHandles(), 0);
}

TEST_F(EventLogTest, WithoutAFileTheViewStartsEmptyAndTheFirstEntryCreatesIt) {
    log.Start(kLogPath, L"\r\n");
    EXPECT_EQ(view.Text(), L"");
    log.AddToLog(L"Monitoring started");
    EXPECT_EQ(view.Text(), L"2024-Jul-05 14:03:09 UTC  Monitoring started\r\n");
    EXPECT_EQ(LogBytes(), "2024-Jul-05 14:03:09 UTC  Monitoring started\r\n");
    EXPECT_EQ(FolderFiles(), std::set<std::wstring>{kLogPath});
}

TEST_F(EventLogTest, EntriesReachViewAndFileAndTheCaretGoesToTheLastLine) {
    files.Put(kLogPath, "old\r\n");
    log.Start(kLogPath, L"\r\n");
    time.Advance(1000);
    // An empty message still makes a line, with the time and its two trailing spaces. A message
    // with a break in it gets the time on its first line only.
    log.AddToLog(L"");
    log.AddToLog(L"two\nlines");
    log.AddToLog(L"Zhe \x0416, e \xE9");
    const std::wstring expected =
        L"old\r\n"
        L"2024-Jul-05 14:03:10 UTC  \r\n"
        L"2024-Jul-05 14:03:10 UTC  two\r\n"
        L"lines\r\n"
        L"2024-Jul-05 14:03:10 UTC  Zhe \x0416, e \xE9\r\n";
    EXPECT_EQ(view.Text(), expected);
    // The file is in the code page, without a byte-order mark; what it lacks becomes its substitute.
    EXPECT_EQ(LogBytes(), Ansi(expected));
    // Ansi uses the same fake code page, so the comparison above cannot show which substitute is
    // written. This pins it to a question mark.
    EXPECT_NE(LogBytes().find("Zhe ?, e \xE9\r\n"), std::string::npos);
    // The last entry is one line, so its time marks the start of the last line: 5 + 28 + 31 + 7
    // characters precede it, which puts the caret at 71, not at the end of the text.
    EXPECT_EQ(view.Caret(), expected.rfind(L"2024"));
    EXPECT_EQ(FolderFiles(), std::set<std::wstring>{kLogPath});
    EXPECT_EQ(files.OpenHandles(), 0);
}

// Where the system's text files end their lines with LF, so does the log file; the view keeps
// CR LF, and a file read back with LF shows line by line.
TEST_F(EventLogTest, TheFileCanEndItsLinesWithLfWhileTheViewKeepsCrLf) {
    // One line ends with LF and one with CR LF. The whole file is rewritten on an entry, so both
    // end with LF afterwards.
    files.Put(kLogPath, "old\ntwo\r\n");
    log.Start(kLogPath, L"\n");
    log.AddToLog(L"two\r\nlines");
    log.AddToLog(L"next");
    EXPECT_EQ(view.Text(),
              L"old\r\ntwo\r\n2024-Jul-05 14:03:09 UTC  two\r\nlines\r\n2024-Jul-05 14:03:09 UTC  next\r\n");
    EXPECT_EQ(LogBytes(), "old\ntwo\n2024-Jul-05 14:03:09 UTC  two\nlines\n2024-Jul-05 14:03:09 UTC  next\n");

    // A file held at start joins the entries made meanwhile in the same way.
    test::LogFixture held;
    // The history has no final break, so one must be put between it and the entry made while the
    // file was held.
    held.files.Put(kLogPath, "history");
    held.files.heldByOthers.insert(kLogPath);
    held.log.Start(kLogPath, L"\n");
    EXPECT_THROW(held.log.AddToLog(L"first"), Error);
    held.files.heldByOthers.clear();
    held.log.AddToLog(L"second");
    EXPECT_EQ(held.LogBytes(), "history\n2024-Jul-05 14:03:09 UTC  first\n2024-Jul-05 14:03:09 UTC  second\n");
}

TEST_F(EventLogTest, AFileWithoutAFinalLineBreakStaysWithoutOne) {
    // The break goes before each entry here, not after it, so the text goes on ending without one.
    // In a view that starts empty, the break follows the entry.
    files.Put(kLogPath, "old");
    log.Start(kLogPath, L"\r\n");
    log.AddToLog(L"new");
    log.AddToLog(L"newer");
    EXPECT_EQ(LogBytes(), "old\r\n2024-Jul-05 14:03:09 UTC  new\r\n2024-Jul-05 14:03:09 UTC  newer");
    EXPECT_EQ(view.Caret(), view.Text().rfind(L"2024"));
}

TEST_F(EventLogTest, TheViewDropsItsOldest600LinesOnceItHoldsMoreThan5999) {
    struct Case {
        int loaded;
        std::vector<int> linesAfterEachEntry;
    };
    // The count is checked before the entry is added, and one entry drops at most 600 lines. With
    // 5999 lines nothing is dropped and the entry makes 6000; the next finds 6000, drops 600 and
    // adds one, giving 5401. From 10000 it takes seven entries to get below the limit, down to
    // 5807, and the eighth drops nothing.
    const Case cases[] = {
        {5998, {5999, 6000, 5401}},
        {10000, {9401, 8802, 8203, 7604, 7005, 6406, 5807, 5808}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loaded);
        test::LogFixture f;
        f.files.Put(kLogPath, NumberedLines(c.loaded));
        f.log.Start(kLogPath, L"\r\n");
        int dropped = 0;
        for (const int expected : c.linesAfterEachEntry) {
            const int before = f.view.LineCount();
            f.log.AddToLog(L"entry");
            ASSERT_EQ(f.view.LineCount(), expected);
            dropped += before + 1 - expected;
            if (dropped < c.loaded) {
                EXPECT_TRUE(f.view.Text().starts_with(L"line " + std::to_wstring(dropped) + L"\r\n"));
            }
        }
        // Lines dropped from the view leave the file too, since the file is written from the view.
        EXPECT_EQ(f.LogBytes(), Ansi(f.view.Text()));
    }
}

TEST_F(EventLogTest, AnEntryRepaintsTheViewOnceBeforeTheCaretMoves) {
    struct Recorder : ui::MemoPeer {
        std::wstring calls;
        void TextReplaced(const std::wstring&) override { calls += L"set "; }
        void Removed(std::size_t start, std::size_t count) override {
            calls += L"remove " + std::to_wstring(start) + L"+" + std::to_wstring(count) + L" ";
        }
        void Appended(std::size_t, std::wstring_view) override { calls += L"append "; }
        void CaretPlaced(std::size_t position) override { calls += L"caret " + std::to_wstring(position); }
        void RedrawSuspended(bool suspended) override { calls += suspended ? L"hold " : L"paint "; }
    } peer;
    // 6000 lines are over the limit, so a single entry both removes and appends. The peer is
    // attached after Start to keep loading out of the record.
    files.Put(kLogPath, NumberedLines(6000));
    log.Start(kLogPath, L"\r\n");
    view.SetPeer(&peer);
    log.AddToLog(L"entry");
    // The first 600 lines take 10 * 8 + 90 * 9 + 500 * 10 = 5890 characters. All 6000 take 64890,
    // so the new line starts at 64890 - 5890 = 59000, where the caret must go.
    const std::size_t removed = NumberedLines(600).size();
    const std::size_t lastLine = NumberedLines(6000).size() - removed;
    EXPECT_EQ(peer.calls,
              L"hold remove 0+" + std::to_wstring(removed) + L" append paint caret " + std::to_wstring(lastLine));
}

// Each way the file cannot be written: the entry is in the view, the file keeps its content, no
// temporary file is left, and once the cause is gone the next entry writes everything.
TEST_F(EventLogTest, AnEntryThatCannotBeWrittenFailsAndTheNextOneCatchesUp) {
    struct Case {
        const char* name;
        std::function<void(FakeLogFileSystem&)> block;
        std::function<void(FakeLogFileSystem&)> unblock;
        std::uint32_t code;  // 0: "Stream write error"
    };
    const Case cases[] = {
        // Replacing it is refused as access denied; the hold is what is reported.
        {"held by another program, as under wine", [](auto& fs) { fs.heldByOthers.insert(kLogPath); },
         [](auto& fs) { fs.heldByOthers.clear(); }, kErrorSharingViolation},
        {"held by another program, as under Windows",
         [](auto& fs) {
             // Here the refused replacement gives the sharing violation itself. The message must
             // be the same whichever code the system returns.
             fs.heldByOthers.insert(kLogPath);
             fs.replaceHeldError = kErrorSharingViolation;
         },
         [](auto& fs) { fs.heldByOthers.clear(); }, kErrorSharingViolation},
        {"read-only folder", [](auto& fs) { fs.folders[kFolder] = false; },
         [](auto& fs) { fs.folders[kFolder] = true; }, kErrorAccessDenied},
        {"read-only log file", [](auto& fs) { fs.files[kLogPath].readOnly = true; },
         [](auto& fs) { fs.files[kLogPath].readOnly = false; }, kErrorAccessDenied},
        {"temporary file held by another program",
         [](auto& fs) {
             // The temporary file already exists and belongs to someone else for now, so it may
             // remain after the failure. It must be gone once a later entry succeeds.
             fs.Put(kTempPath, "");
             fs.heldByOthers.insert(kTempPath);
         },
         [](auto& fs) { fs.heldByOthers.clear(); }, kErrorSharingViolation},
        {"flush fails", [](auto& fs) { fs.flushError = 1117; }, [](auto& fs) { fs.flushError = 0; }, 1117},
        {"disk full", [](auto& fs) { fs.freeSpace = 10; }, [](auto& fs) { fs.freeSpace.reset(); }, 0},
        {"disk full, where a failed write tells why",
         [](auto& fs) {
             fs.freeSpace = 10;
             fs.writeFailuresTellWhy = true;
         },
         [](auto& fs) { fs.freeSpace.reset(); }, kErrorDiskFull},
        {"short write",
         [](auto& fs) {
             // A write that stores fewer bytes than asked must count as a failure, or a truncated
             // file would replace the good one.
             fs.freeSpace = 10;
             fs.shortWriteWhenFull = true;
         },
         [](auto& fs) { fs.freeSpace.reset(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogFixture f;
        f.messages.texts[1117] = L"The request could not be performed because of an I/O device error.\r\n";
        f.files.Put(kLogPath, "old\r\n");
        f.log.Start(kLogPath, L"\r\n");
        // The file is blocked only after Start has loaded it, so the failure belongs to writing
        // and not to loading.
        c.block(f.files);
        try {
            f.log.AddToLog(L"first");
            // Without this, an entry that reported no error would skip the handler and its check
            // of the message.
            ADD_FAILURE() << "no failure";
        } catch (const Error& error) {
            EXPECT_EQ(error.Message(), c.code == 0 ? L"Stream write error"
                                                   : L"Cannot create file \"C:\\Brisal\\Brisal.log\". " +
                                                         SystemErrorText(f.messages, c.code));
        }
        EXPECT_EQ(f.view.Text(), L"old\r\n2024-Jul-05 14:03:09 UTC  first\r\n");
        // The caret is moved only after the file has been written, so a failed entry leaves it at
        // 0.
        EXPECT_EQ(f.view.Caret(), 0u);
        EXPECT_EQ(f.LogBytes(), "old\r\n");
        EXPECT_FALSE(f.files.Exists(kTempPath) && !f.files.heldByOthers.contains(kTempPath));
        EXPECT_EQ(f.files.OpenHandles(), 0);

        c.unblock(f.files);
        f.time.Advance(1000);
        f.log.AddToLog(L"second");
        // The first entry keeps its own time, 14:03:09, because catching up writes the view's text
        // and does not stamp it again.
        EXPECT_EQ(f.LogBytes(), "old\r\n2024-Jul-05 14:03:09 UTC  first\r\n2024-Jul-05 14:03:10 UTC  second\r\n");
        EXPECT_EQ(f.files.FilesIn(kFolder), std::set<std::wstring>{kLogPath});
    }
}

TEST_F(EventLogTest, APowerCutAfterAnEntryLeavesTheWholeFile) {
    files.Put(kLogPath, NumberedLines(100));
    log.Start(kLogPath, L"\r\n");
    log.AddToLog(L"entry");
    // The power fails right after AddToLog returns, so by then the replaced file must already be
    // durable, with its 100 old lines and the new one.
    files.PowerCut();
    EXPECT_EQ(LogBytes(), Ansi(view.Text()));
}

// A file that exists but cannot be loaded keeps its bytes under a name with the time of the first
// entry; the log file then starts afresh.
TEST_F(EventLogTest, AnUnloadableFileIsKeptAsideAtTheFirstEntry) {
    struct Case {
        const char* name;
        std::function<void(FakeLogFileSystem&)> spoil;
        std::size_t size;
    };
    // The first two files are small and fail on reading; the third is readable but one byte over
    // the limit, so its size alone rules it out.
    const Case cases[] = {
        {"no right to read", [](auto& fs) { fs.files[kLogPath].denyRead = true; }, 10},
        {"read error", [](auto& fs) { fs.files[kLogPath].readError = 23; }, 10},
        {"larger than 16 MiB", [](auto&) {}, kLogFileLoadLimit + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogFixture f;
        const std::string original(c.size, 'x');
        f.files.Put(kLogPath, original);
        c.spoil(f.files);
        f.log.Start(kLogPath, L"\r\n");
        f.files.heldByOthers.clear();
        EXPECT_EQ(f.view.Text(), L"");
        EXPECT_EQ(f.files.OpenHandles(), 0);

        f.log.AddToLog(L"first");
        f.log.AddToLog(L"second");
        EXPECT_EQ(f.files.Bytes(kKeptPath), original);
        EXPECT_EQ(f.LogBytes(), Ansi(f.view.Text()));
        // The unloaded content never enters the view, and the second entry finds a normal log, so
        // nothing is moved aside again.
        EXPECT_EQ(f.view.LineCount(), 2);
        EXPECT_EQ(f.files.FilesIn(kFolder), (std::set<std::wstring>{kLogPath, kKeptPath}));
    }
}

TEST_F(EventLogTest, AFileOfExactly16MiBIsLoaded) {
    files.Put(kLogPath, std::string(kLogFileLoadLimit, 'x'));
    log.Start(kLogPath, L"\r\n");
    // The limit itself is still allowed. Each byte becomes one character here, so the sizes are
    // equal.
    EXPECT_EQ(view.Text().size(), kLogFileLoadLimit);
}

// Until the unloadable file is safely aside, nothing overwrites it.
TEST_F(EventLogTest, AnUnloadableFileThatCannotBeMovedAsideBlocksWritingUntilItCan) {
    messages.texts[kErrorAlreadyExists] = L"Cannot create a file when that file already exists.\r\n";
    files.Put(kLogPath, "history");
    files.files[kLogPath].denyRead = true;
    log.Start(kLogPath, L"\r\n");
    // The hold begins after Start has found the file unreadable, so it blocks the move aside. A
    // hold during Start would instead put off loading.
    files.heldByOthers.insert(kLogPath);
    EXPECT_EQ(FailureOf(L"first"), CannotCreate(kErrorSharingViolation));
    EXPECT_EQ(LogBytes(), "history");

    // Released; but a file of that name from the same second is never overwritten.
    files.heldByOthers.clear();
    files.Put(kKeptPath, "earlier");
    EXPECT_EQ(FailureOf(L"second"), CannotCreate(kErrorAlreadyExists));
    EXPECT_EQ(LogBytes(), "history");
    EXPECT_EQ(files.Bytes(kKeptPath), "earlier");
    EXPECT_EQ(FolderFiles(), (std::set<std::wstring>{kLogPath, kKeptPath}));

    // The name takes the time of the entry that makes the move, so one second later it is free.
    // The two failed entries are still in the view, which makes three lines.
    time.Advance(1000);
    EXPECT_EQ(FailureOf(L"third"), L"none");
    EXPECT_EQ(files.Bytes(L"C:\\Brisal\\Brisal.log.20240705-140310.unreadable"), "history");
    EXPECT_EQ(LogBytes(), Ansi(view.Text()));
    EXPECT_EQ(view.LineCount(), 3);
}

// A file that another program holds at start is not unreadable: it is loaded once it is released,
// and the entries made meanwhile follow its history.
TEST_F(EventLogTest, AFileHeldAtStartIsLoadedOnceReleasedAndLosesNothing) {
    files.Put(kLogPath, "history\r\nlast line without break");
    files.heldByOthers.insert(kLogPath);
    log.Start(kLogPath, L"\r\n");
    EXPECT_EQ(view.Text(), L"");
    // Writing the view now would replace the history with this one entry, so the entry fails and
    // the bytes stay.
    EXPECT_EQ(FailureOf(L"first"), CannotCreate(kErrorSharingViolation));
    EXPECT_EQ(LogBytes(), "history\r\nlast line without break");

    files.heldByOthers.clear();
    // The second entry first loads the released file and puts its text before the waiting entry,
    // adding the missing break, and then writes all of it.
    time.Advance(1000);
    EXPECT_EQ(FailureOf(L"second"), L"none");
    const std::wstring expected =
        L"history\r\nlast line without break\r\n"
        L"2024-Jul-05 14:03:09 UTC  first\r\n"
        L"2024-Jul-05 14:03:10 UTC  second\r\n";
    EXPECT_EQ(view.Text(), expected);
    EXPECT_EQ(LogBytes(), Ansi(expected));
    EXPECT_EQ(FolderFiles(), std::set<std::wstring>{kLogPath});
    EXPECT_EQ(files.OpenHandles(), 0);
}

TEST_F(EventLogTest, AnUnloadableFileThatIsGoneByTheFirstEntryLeavesNothingToKeep) {
    files.Put(kLogPath, "history");
    files.files[kLogPath].denyRead = true;
    log.Start(kLogPath, L"\r\n");
    // With no file left to move, the entry must succeed and create a new log without an empty kept
    // copy.
    files.files.erase(kLogPath);
    log.AddToLog(L"first");
    EXPECT_EQ(FolderFiles(), std::set<std::wstring>{kLogPath});
}

}  // namespace
}  // namespace brisal
