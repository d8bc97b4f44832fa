/*
 * Runs the watch cycle against fake processes, windows, timers and a log, and checks what it
 * leaves in the table, labels, caption, log and timers. A cycle fills the rows from the process
 * list, carries the cells of known processes over by process id, probes each window and counts
 * unanswered probes in the row; the fifteenth in a row terminates the process and arms the restart
 * timer in place of the watch timer. Many tests set a row to a count of 14 beforehand, so that one
 * cycle is enough to reach the termination. Time is virtual: an unanswered probe costs 15 seconds,
 * an answered one nothing.
 */
#include <gtest/gtest.h>

#include "fakes/watch_fixture.h"
#include "util/strings.h"
#include "util/system_errors.h"

namespace brisal {
namespace {

using test::Probe;
using Row = std::vector<std::wstring>;

// Five empty cells, one per column.
const Row kEmptyRow(5);

// Each fixture checks at its end that every handle was closed once.
class WatchCycleTest : public ::testing::Test {
  protected:
    // Runs cycles until the given one has run (cycles counted from the start of the test).
    void RunCycles(int count) {
        for (int i = 0; i < count; ++i) {
            // The assertion leaves only this helper, so a test whose cycle didn't come still runs
            // its own checks.
            ASSERT_TRUE(f.NextCycle());
        }
    }

    test::WatchFixture f;
};

TEST_F(WatchCycleTest, AnsweredProbeFillsTheRowCaptionAndLabelsAndRearmsTheWatchTimer) {
    f.AddProcess(L"Torvek.exe", 20);
    RunCycles(1);
    EXPECT_EQ(f.log.entries, std::vector<std::wstring>{L"Monitor program V1.2.3.4 starting"});
    // Set by the first cycle; tests that set it themselves get a log without the start entry.
    EXPECT_TRUE(f.startLogged);
    // The fake gives each process a window numbered 0x10000 plus its id, so 20 shows as 00010014.
    EXPECT_EQ(f.Row(1), (Row{L"Torvek.exe", L"20", L"00010014", L"Running", L"0"}));
    EXPECT_EQ(f.Row(2), kEmptyRow);
    EXPECT_EQ(f.labelTimestamp.Caption(), L"Last check at 14:03:09 UTC");
    EXPECT_EQ(f.labelStatus.Caption(), L"Note: ");
    EXPECT_EQ(f.caption.Caption(), L"Torvek   OK at 14:03 UTC");
    EXPECT_EQ(f.application.Title(), f.caption.Caption());
    EXPECT_EQ(f.grid.Cell(0, 0), L"Process name");

    EXPECT_TRUE(f.timerTick.Enabled());
    EXPECT_EQ(f.timerTick.Interval(), 15000u);
    // The first cycle runs 100 ms after the start, and the next is due one interval after its end.
    EXPECT_EQ(f.time.DueAt(f.timerTick), 100 + 15000);
    EXPECT_FALSE(f.timerRestart.Enabled());

    RunCycles(1);
    EXPECT_EQ(f.log.entries.size(), 1u) << "the start entry is written once";
}

TEST_F(WatchCycleTest, FifteenthUnansweredProbeTerminatesNotTheFourteenth) {
    // This probe waits its full 15 seconds without an answer, so the cycles begin 30 seconds
    // apart: 15 of probing and 15 of the watch interval.
    f.AddProcess(L"Torvek.exe", 20, Probe::Hangs);
    for (int n = 1; n <= 14; ++n) {
        RunCycles(1);
        SCOPED_TRACE(n);
        ASSERT_EQ(f.Row(1), (Row{L"Torvek.exe", L"20", L"00010014", L"Not responding", std::to_wstring(n)}));
        ASSERT_TRUE(f.processes.exitCodes.empty());
        ASSERT_TRUE(f.timerTick.Enabled());
    }
    // Read after the 14th probe gave up, at 14:09:54.
    EXPECT_EQ(f.caption.Caption(), L"Torvek   down at 14:09 UTC");
    // The first cycle began at 14:03:09 and the 14th begins 13 times 30 seconds later, at
    // 14:09:39. With its 15 seconds of probing that makes 14:09:54.
    EXPECT_EQ(f.application.Title(), f.caption.Caption());
    EXPECT_EQ(f.log.entries.size(), 1u);

    RunCycles(1);
    // The count never shows 15: reaching it terminates the process and sets it back to 0 within
    // the same cycle.
    EXPECT_EQ(f.Row(1), (Row{L"Torvek.exe", L"20", L"00010014", L"Not responding", L"0"}));
    EXPECT_EQ(f.processes.exitCodes, (std::map<std::uint32_t, std::uint32_t>{{20, 0}}));
    EXPECT_EQ(f.log.entries, (std::vector<std::wstring>{L"Monitor program V1.2.3.4 starting",
                                                        L"20 has stopped responding, terminating process.",
                                                        L"Restart timer triggered (20 seconds) ...."}));
    // Restart pending: only the restart timer runs.
    EXPECT_FALSE(f.timerTick.Enabled());
    // Disabled alone wouldn't be enough: nothing may be left that could still fire a cycle while
    // the restart is pending.
    EXPECT_FALSE(f.time.IsArmed(f.timerTick));
    EXPECT_TRUE(f.timerRestart.Enabled());
    // Each cycle waits the probe limit and the next begins 15 s after the end of the last one.
    const std::int64_t terminatedAt = 100 + 14 * 30000 + 15000;
    // 100 + 420000 + 15000 = 435100 ms: fourteen full rounds, then the probe of the fifteenth
    // cycle.
    EXPECT_EQ(f.time.Now(), terminatedAt);
    EXPECT_EQ(f.time.DueAt(f.timerRestart), terminatedAt + 20000);
}

TEST_F(WatchCycleTest, AnAnsweredProbeResetsTheCount) {
    f.AddProcess(L"Torvek.exe", 20, Probe::Hangs);
    RunCycles(10);
    EXPECT_EQ(f.grid.Cell(kColStalled, 1), L"10");
    f.processes.Process(20).probe = Probe::Answers;
    RunCycles(1);
    EXPECT_EQ(f.grid.Cell(kColStalled, 1), L"0");
    EXPECT_EQ(f.grid.Cell(kColStatus, 1), L"Running");
    f.processes.Process(20).probe = Probe::AlreadyHung;
    RunCycles(1);
    // 1 and not 11: the answer in between ended the run, and the ten earlier failures are
    // forgotten.
    EXPECT_EQ(f.grid.Cell(kColStalled, 1), L"1");
}

// A process that cannot be opened or shows no window is not probed: its count neither grows nor
// resets, and only a failed open is reported, in the status label.
TEST_F(WatchCycleTest, CountsFreezeWhileAProcessCannotBeOpenedOrHasNoWindow) {
    struct Case {
        const char* name;
        std::uint32_t openError;
        bool tokenHasPrivilege;
        bool privilegeOpens;
        WindowHandle window;
        Row expectedRow;
        std::wstring expectedStatusLabel;
    };
    // Each case starts from five unanswered probes and changes the process before the sixth cycle.
    // The handle cell shows " ? " when the process couldn't be opened and is empty when it has no
    // window.
    const Case cases[] = {
        {"denied, no privilege: the privilege step's code",
         kErrorAccessDenied,
         false,
         false,
         0x10014,
         {L"Torvek.exe", L"20", L" ? ", L"Not responding", L"5"},
         L"Error = $" + Hex8(kErrorNotAllAssigned) +
             L", Not all privileges or groups referenced are assigned to the caller"},
        {"denied also with the privilege: the second open's code",
         kErrorAccessDenied,
         true,
         false,
         0x10014,
         {L"Torvek.exe", L"20", L" ? ", L"Not responding", L"5"},
         L"Error = $" + Hex8(kErrorAccessDenied) + L", Access is denied"},
        {"gone: the second open's code",
         kErrorInvalidParameter,
         true,
         false,
         0x10014,
         {L"Torvek.exe", L"20", L" ? ", L"Not responding", L"5"},
         L"Error = $" + Hex8(kErrorInvalidParameter) + L", The parameter is incorrect"},
        {"the privilege opens it",
         kErrorAccessDenied,
         true,
         true,
         0x10014,
         {L"Torvek.exe", L"20", L"00010014", L"Not responding", L"6"},
         L"Note: "},
        {"no window", 0, false, false, 0, {L"Torvek.exe", L"20", L"", L"Not responding", L"5"}, L"Note: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::WatchFixture g;
        g.AddProcess(L"Torvek.exe", 20, Probe::Hangs);
        // These cycles open the process without trouble, and must not ask for the privilege; the
        // count of privilege calls below includes them.
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(g.NextCycle());
        }
        ASSERT_EQ(g.grid.Cell(kColStalled, 1), L"5");
        test::FakeProcess& process = g.processes.Process(20);
        process.openError = c.openError;
        process.privilegeOpens = c.privilegeOpens;
        process.window = c.window;
        g.processes.tokenHasDebugPrivilege = c.tokenHasPrivilege;
        // The probes of the first five cycles are subtracted, which leaves those of the sixth.
        const int probesBefore = g.processes.ProbeCount();

        ASSERT_TRUE(g.NextCycle());
        EXPECT_EQ(g.Row(1), c.expectedRow);
        EXPECT_EQ(g.labelStatus.Caption(), c.expectedStatusLabel);
        // The count can reach 6 only through a probe, so the expected row also tells whether one
        // was made.
        EXPECT_EQ(g.processes.ProbeCount() - probesBefore, c.expectedRow[kColStalled] == L"6" ? 1 : 0);
        // The privilege is asked for once, after a refused open, and not at all when the first
        // open succeeds.
        EXPECT_EQ(g.processes.enablePrivilegeCalls, c.openError != 0 ? 1 : 0);
        // Just the start entry: a failed open goes to the status label and not to the log.
        EXPECT_EQ(g.log.entries.size(), 1u);
        EXPECT_EQ(g.processes.OpenHandleCount(), 0u);
    }
}

TEST_F(WatchCycleTest, MatchesAreSubstringsWithLetterCaseAndOnlyThreeAreWatched) {
    struct Case {
        const wchar_t* processName;
        std::vector<std::wstring> expectedNames;  // rows 1 to 3
        const wchar_t* expectedCaption;
    };
    // "Torvek" also matches MyTorvekTool.exe, which sorts first and takes row 1, leaving two rows
    // for the four Torvek.exe. An empty name matches nothing, though it is a substring of every
    // name. The caption drops the name's ending, so "Other.app" shows as "Other".
    const Case cases[] = {
        {L"Torvek.exe", {L"Torvek.exe", L"Torvek.exe", L"Torvek.exe"}, L"Torvek   OK at 14:03 UTC"},
        {L"Torvek", {L"MyTorvekTool.exe", L"Torvek.exe", L"Torvek.exe"}, L"Torvek   OK at 14:03 UTC"},
        {L"torvek", {L"", L"", L""}, L"Brisal - V1.2.3.4"},
        {L"", {L"", L"", L""}, L"Brisal - V1.2.3.4"},
        {L"Other.app", {L"Other.app.exe", L"", L""}, L"Other   OK at 14:03 UTC"},
    };
    for (const Case& c : cases) {
        // The names here are plain ASCII, so narrowing them character by character loses nothing.
        SCOPED_TRACE(testing::Message() << std::string(c.processName, c.processName + wcslen(c.processName)));
        test::WatchFixture g;
        for (std::uint32_t pid : {40u, 44u, 48u, 52u}) {
            g.AddProcess(L"Torvek.exe", pid);
        }
        g.AddProcess(L"MyTorvekTool.exe", 60);
        g.AddProcess(L"Other.app.exe", 64);
        g.processName.SetText(c.processName);
        ASSERT_TRUE(g.NextCycle());
        int watched = 0;
        for (int row = 1; row <= 3; ++row) {
            // Row 0 holds the headings, so row 1 pairs with the first expected name.
            EXPECT_EQ(g.grid.Cell(kColProcessName, row), c.expectedNames[static_cast<std::size_t>(row - 1)]);
            watched += g.grid.Cell(kColPid, row).empty() ? 0 : 1;
        }
        // As many probes as rows filled: matches beyond the third are not probed either.
        EXPECT_EQ(g.processes.ProbeCount(), watched);
        EXPECT_EQ(g.caption.Caption(), c.expectedCaption);
        // Without a match the caption shows the version but the title only the name. The expected
        // text is made a string first, because comparing two pointers would compare addresses and
        // not characters.
        EXPECT_EQ(g.application.Title(),
                  c.expectedCaption == std::wstring(L"Brisal - V1.2.3.4") ? L"Brisal" : c.expectedCaption);
    }
}

TEST_F(WatchCycleTest, FourMatchesShowTheFirstThreeInListOrder) {
    for (std::uint32_t pid : {40u, 44u, 48u, 52u}) {
        f.AddProcess(L"Torvek.exe", pid);
    }
    RunCycles(1);
    // Equal names newest first: the last in the snapshot takes row 1, the first is left out.
    EXPECT_EQ(f.grid.Cell(kColPid, 1), L"52");
    EXPECT_EQ(f.grid.Cell(kColPid, 2), L"48");
    EXPECT_EQ(f.grid.Cell(kColPid, 3), L"44");
    // Probes are counted by window handle; none for process 40 means that the process left out of
    // the table wasn't probed.
    EXPECT_EQ(f.processes.probes.count(0x10000 + 40), 0u);
}

TEST_F(WatchCycleTest, ARowThatBecomesFreeIsEmptied) {
    f.AddProcess(L"Torvek.exe", 20, Probe::Hangs);
    RunCycles(2);
    // The row held a process with two unanswered probes, and nothing of it may remain once the
    // process is gone.
    f.processes.processes.clear();
    RunCycles(1);
    EXPECT_EQ(f.Row(1), kEmptyRow);
}

TEST_F(WatchCycleTest, CaptionAndTitleTellTheLastProbedRow) {
    struct Case {
        Probe row1;
        Probe row2;
        WindowHandle row3Window;
        const wchar_t* expected;
    };
    // In the first two cases row 3 has no window and isn't probed, so row 2 decides. In the third
    // its window is probed and doesn't answer, which overrides the two answers above it.
    const Case cases[] = {
        {Probe::AlreadyHung, Probe::Answers, 0, L"Torvek   OK at 14:03 UTC"},
        {Probe::Answers, Probe::AlreadyHung, 0, L"Torvek   down at 14:03 UTC"},
        {Probe::Answers, Probe::Answers, 0x30000, L"Torvek   down at 14:03 UTC"},
    };
    for (const Case& c : cases) {
        test::WatchFixture g;
        // Listed newest first: pid 3 takes row 1.
        g.AddProcess(L"Torvek.exe", 1).window = c.row3Window;
        // The process just added, pid 1, which ends up in row 3.
        g.processes.processes.back().probe = Probe::AlreadyHung;
        g.AddProcess(L"Torvek.exe", 2, c.row2);
        g.AddProcess(L"Torvek.exe", 3, c.row1);
        ASSERT_TRUE(g.NextCycle());
        EXPECT_EQ(g.caption.Caption(), c.expected);
        EXPECT_EQ(g.application.Title(), c.expected);
    }
}

TEST_F(WatchCycleTest, TwoTerminationsInOneCycleArmOneRestart) {
    struct Case {
        const char* name;
        Probe third;
        std::int64_t restartAfterCycleStart;
    };
    // Row 1 is terminated 15 seconds into the cycle and row 2 after 30. The restart keeps to the
    // first: 15 + 20 = 35 seconds. If row 3 hangs too, the cycle ends after 45 seconds, past that
    // time.
    const Case cases[] = {
        // Due 20 s after the first termination, which came after one probe limit.
        {"third answers", Probe::Answers, 15000 + 20000},
        // The cycle outlasts the restart delay: the restart follows as soon as it ends.
        {"third hangs too", Probe::Hangs, 15000 + 15000 + 15000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::WatchFixture g;
        // Added in reverse, because equal names are listed newest first: 10 takes row 1, 20 row 2
        // and 30 row 3.
        g.AddProcess(L"Torvek.exe", 30, c.third);
        g.AddProcess(L"Torvek.exe", 20, Probe::Hangs);
        g.AddProcess(L"Torvek.exe", 10, Probe::Hangs);
        // The cycle finds these cells by process id and carries them on, so one more unanswered
        // probe makes 15.
        g.SetRow(1, {L"Torvek.exe", L"10", L"", L"Not responding", L"14"});
        g.SetRow(2, {L"Torvek.exe", L"20", L"", L"Not responding", L"14"});
        g.startLogged = true;
        g.log.Clear();

        ASSERT_TRUE(g.NextCycle());
        const std::int64_t cycleStart = 100;
        EXPECT_EQ(g.processes.exitCodes, (std::map<std::uint32_t, std::uint32_t>{{10, 0}, {20, 0}}));
        EXPECT_EQ(g.log.entries, (std::vector<std::wstring>{L"10 has stopped responding, terminating process.",
                                                            L"Restart timer triggered (20 seconds) ....",
                                                            L"20 has stopped responding, terminating process.",
                                                            L"Restart timer triggered (20 seconds) ...."}));
        EXPECT_EQ(g.processes.probes[0x10000 + 30], 1) << "the row after the terminations is still probed";
        EXPECT_FALSE(g.timerTick.Enabled());

        // An hour is far more than a second restart delay, so a restart armed twice would show as
        // a second firing.
        g.time.Advance(3'600'000);
        EXPECT_EQ(g.restartFirings, std::vector<std::int64_t>{cycleStart + c.restartAfterCycleStart});
    }
}

TEST_F(WatchCycleTest, FailedTerminationIsLoggedWithItsOwnCodeAndSchedulesNoRestart) {
    struct Case {
        const char* name;
        std::uint32_t openTerminateError;
        std::uint32_t terminateError;
        int terminateCalls;
        std::wstring expectedCode;
        const wchar_t* expectedText;
    };
    // The first error refuses the handle for terminating, so no termination is tried. The second
    // comes from the termination itself. The last code has no message, and its entry is written
    // all the same with nothing after the colon.
    const Case cases[] = {
        // Not the invalid-handle error of terminating with no handle.
        {"the open is refused", kErrorAccessDenied, 0, 0, Hex8(kErrorAccessDenied), L"  error: Access is denied"},
        {"the termination fails", 0, kErrorAccessDenied, 1, Hex8(kErrorAccessDenied), L"  error: Access is denied"},
        {"with a code that has no text", 0, 0x2000FFFF, 1, L"2000FFFF", L"  error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::WatchFixture g;
        test::FakeProcess& process = g.AddProcess(L"Torvek.exe", 20, Probe::Hangs);
        process.openTerminateError = c.openTerminateError;
        process.terminateError = c.terminateError;
        g.SetRow(1, {L"Torvek.exe", L"20", L"", L"Not responding", L"14"});
        g.startLogged = true;

        ASSERT_TRUE(g.NextCycle());
        // No restart entry follows: the program is still running, so there is nothing to restart.
        EXPECT_EQ(g.log.entries, (std::vector<std::wstring>{L"20 has stopped responding, terminating process.",
                                                            L"Failed to terminate process, error 0x" + c.expectedCode,
                                                            c.expectedText}));
        EXPECT_EQ(g.processes.terminateCalls, c.terminateCalls);
        EXPECT_EQ(g.grid.Cell(kColStalled, 1), L"0");
        EXPECT_FALSE(g.timerRestart.Enabled());
        // Watching goes on, which is what makes another attempt possible.
        EXPECT_TRUE(g.timerTick.Enabled());
        EXPECT_EQ(g.processes.OpenHandleCount(), 0u);

        // The count starts over: another 15 unanswered probes before the next attempt.
        for (int i = 0; i < 14; ++i) {
            ASSERT_TRUE(g.NextCycle());
        }
        // The fourteen cycles brought the count back to 14 and logged nothing.
        EXPECT_EQ(g.log.entries.size(), 3u);
        ASSERT_TRUE(g.NextCycle());
        // The next cycle reaches 15 again and writes the same three entries.
        EXPECT_EQ(g.log.entries.size(), 6u);
    }
}

// The stall count follows the process: a restarted copy listed before the stalled one must not
// inherit its count.
TEST_F(WatchCycleTest, ANewProcessThatPushesAStalledOneDownStartsFromNothing) {
    f.AddProcess(L"Torvek.exe", 20, Probe::Hangs);
    RunCycles(14);
    ASSERT_EQ(f.Row(1), (Row{L"Torvek.exe", L"20", L"00010014", L"Not responding", L"14"}));

    // Newer, so listed first.
    f.AddProcess(L"Torvek.exe", 24, Probe::Hangs);
    RunCycles(1);
    // Had the count stayed with the row, 24 would have gone from 14 to 15 here and been terminated
    // at its first probe.
    EXPECT_EQ(f.Row(1), (Row{L"Torvek.exe", L"24", L"00010018", L"Not responding", L"1"}));
    // Process 20 took its 14 along to row 2, reached 15 there and was terminated, hence the 0.
    EXPECT_EQ(f.Row(2), (Row{L"Torvek.exe", L"20", L"00010014", L"Not responding", L"0"}));
    EXPECT_EQ(f.processes.exitCodes, (std::map<std::uint32_t, std::uint32_t>{{20, 0}}));
}

TEST_F(WatchCycleTest, AProcessThatMovesUpKeepsItsOwnCells) {
    f.AddProcess(L"Torvek.exe", 24, Probe::Hangs);
    f.AddProcess(L"Torvek.exe", 28).window = 0;
    // Sets the table as if an earlier cycle had seen both processes, with 28 above 24.
    f.SetRow(1, {L"Torvek.exe", L"28", L"", L"Running", L"0"});
    f.SetRow(2, {L"Torvek.exe", L"24", L"00010018", L"Not responding", L"7"});
    // The last one added is the last in the list.
    f.processes.processes.pop_back();  // 28 ends
    RunCycles(1);
    // The count of 7 moved up with the process, and this cycle's unanswered probe made it 8.
    EXPECT_EQ(f.Row(1), (Row{L"Torvek.exe", L"24", L"00010018", L"Not responding", L"8"}));
    EXPECT_EQ(f.Row(2), kEmptyRow);

    // Without a window the moved row keeps its carried cells but no window handle.
    f.AddProcess(L"Torvek.exe", 32).window = 0;
    f.processes.Process(24).window = 0;
    RunCycles(1);
    // A new process that has not been probed has neither status nor count; the row's former
    // content belonged to 24.
    EXPECT_EQ(f.Row(1), (Row{L"Torvek.exe", L"32", L"", L"", L""}));
    EXPECT_EQ(f.Row(2), (Row{L"Torvek.exe", L"24", L"", L"Not responding", L"8"}));
}

TEST_F(WatchCycleTest, AStartEntryThatCannotBeWrittenStopsWatching) {
    f.AddProcess(L"Torvek.exe", 20);
    f.log.fails = true;
    RunCycles(1);
    ASSERT_EQ(f.boxes.shown.size(), 1u);
    EXPECT_EQ(f.boxes.shown[0].text, L"Cannot create file \"C:\\Brisal\\Brisal.log\". Access is denied.");
    EXPECT_EQ(f.boxes.shown[0].caption, L"Brisal");
    // The entry counts as written although it failed, so it isn't tried a second time.
    EXPECT_TRUE(f.startLogged);
    EXPECT_FALSE(f.timerTick.Enabled());
    EXPECT_FALSE(f.timerRestart.Enabled());
    // The start entry comes before the probes, so its failure ends the cycle with no process
    // touched.
    EXPECT_EQ(f.processes.ProbeCount(), 0);

    f.log.fails = false;
    // Writing would work again now, but the timers are off: the one firing counted below is that
    // of the first cycle.
    f.time.Advance(3'600'000);
    EXPECT_EQ(f.time.FiredCount(f.timerTick), 1);
    EXPECT_EQ(f.boxes.shown.size(), 1u);
    // The fake keeps entries that failed, so this one is the start entry and none came after it.
    EXPECT_EQ(f.log.entries.size(), 1u);
}

// An entry that cannot be written stops no termination: the program is terminated and restarted
// all the same, and the rows' failures stay silent.
TEST_F(WatchCycleTest, AnEntryThatCannotBeWrittenStopsNoTermination) {
    const wchar_t* failingEntries[] = {L"has stopped responding", L"Restart timer triggered", L"error: "};
    for (const wchar_t* failing : failingEntries) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(failing)));
        test::WatchFixture g;
        g.AddProcess(L"Torvek.exe", 30);
        // This row can't be terminated, which brings the entry with "error: " into the cycle; row
        // 1 is terminated and brings the restart entry.
        g.AddProcess(L"Torvek.exe", 20, Probe::Hangs).terminateError = kErrorAccessDenied;
        g.AddProcess(L"Torvek.exe", 10, Probe::Hangs);
        g.SetRow(1, {L"Torvek.exe", L"10", L"", L"Not responding", L"14"});
        g.SetRow(2, {L"Torvek.exe", L"20", L"", L"Not responding", L"14"});
        g.startLogged = true;
        g.log.failsOn = failing;
        ASSERT_TRUE(g.NextCycle());
        // At least one, as "has stopped responding" is logged for both hung rows and fails twice.
        EXPECT_GE(g.log.failures, 1);
        EXPECT_TRUE(g.boxes.shown.empty());
        EXPECT_EQ(g.processes.exitCodes, (std::map<std::uint32_t, std::uint32_t>{{10, 0}}));
        // Two for process 10, its hang and the restart, and three for process 20, its hang and the
        // two about the failed termination.
        EXPECT_EQ(g.log.entries.size(), 5u) << "every entry reaches the log";
        EXPECT_EQ(g.grid.Cell(kColStalled, 1), L"0");
        EXPECT_EQ(g.grid.Cell(kColStatus, 3), L"Running");
        // One success is enough for a restart, though the other termination failed.
        EXPECT_TRUE(g.timerRestart.Enabled());
        EXPECT_FALSE(g.timerTick.Enabled());
    }
}

TEST_F(WatchCycleTest, EntriesTellTheWatchedProcessAndHowMuchTheyMatter) {
    f.AddProcess(L"Torvek.exe", 20, Probe::Hangs);
    f.AddProcess(L"Torvek.exe", 10, Probe::Hangs).terminateError = kErrorAccessDenied;
    f.SetRow(1, {L"Torvek.exe", L"10", L"", L"Not responding", L"14"});
    f.SetRow(2, {L"Torvek.exe", L"20", L"", L"Not responding", L"14"});
    RunCycles(1);
    using P = LogPriority;
    // Process 10 is in row 1 and can't be terminated, so its three entries come before those of
    // 20. The start entry belongs to no process and carries id 0.
    const std::vector<std::pair<LogPriority, std::uint32_t>> expected = {
        {P::Info, 0},     // starting
        {P::Notice, 10},  // has stopped responding
        {P::Error, 10},   // failed to terminate
        {P::Error, 10},   // its error text
        {P::Notice, 20},  // has stopped responding
        {P::Notice, 20},  // restart timer triggered
    };
    // Must hold before the loop, which reads contexts and entries by the indices of the expected
    // list.
    ASSERT_EQ(f.log.contexts.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(f.log.contexts[i].priority, expected[i].first) << f.log.entries[i];
        EXPECT_EQ(f.log.contexts[i].processId, expected[i].second) << f.log.entries[i];
    }
}

// Only the stopped states stop watching: any other failure outside the rows is shown and the next
// cycle still comes.
TEST_F(WatchCycleTest, AFailureOutsideTheRowsIsShownAndWatchingGoesOn) {
    f.AddProcess(L"Torvek.exe", 20);
    // Fails while the processes are listed, before there is a row to handle.
    f.processes.snapshotThrows = true;
    RunCycles(1);
    ASSERT_EQ(f.boxes.shown.size(), 1u);
    EXPECT_EQ(f.boxes.shown[0].text, L"Out of memory.");
    EXPECT_TRUE(f.timerTick.Enabled());
    // The timer is armed again after the failure too, at the usual distance from the end of the
    // cycle.
    EXPECT_EQ(f.time.DueAt(f.timerTick), f.time.Now() + 15000);

    f.processes.snapshotThrows = false;
    RunCycles(1);
    EXPECT_EQ(f.Row(1), (Row{L"Torvek.exe", L"20", L"00010014", L"Running", L"0"}));
    EXPECT_EQ(f.boxes.shown.size(), 1u);
}

// A program that runs as several processes: when more match than the table has rows, those with a
// window take the rows first. All windows are found in one pass per cycle.
TEST_F(WatchCycleTest, ProcessesWithAWindowTakeTheRowsFirst) {
    // The oldest of four matches. By list order alone 13, 12 and 11 would fill the three rows, and
    // the one process that can hang visibly would never be probed.
    f.AddProcess(L"Torvek.exe", 10, Probe::Hangs);
    for (std::uint32_t pid : {11u, 12u, 13u}) {
        f.AddProcess(L"Torvek.exe", pid).window = 0;
    }
    RunCycles(1);
    EXPECT_EQ(f.Row(1), (Row{L"Torvek.exe", L"10", L"0001000A", L"Not responding", L"1"}));
    // Then the windowless ones in list order: equal names newest first.
    EXPECT_EQ(f.grid.Cell(kColPid, 2), L"13");
    EXPECT_EQ(f.grid.Cell(kColPid, 3), L"12");
    EXPECT_EQ(f.processes.windowSearches, 1);
    // With the first cycle these make 15, so the count kept growing although windowless processes
    // are listed ahead of it.
    RunCycles(14);
    EXPECT_EQ(f.processes.exitCodes, (std::map<std::uint32_t, std::uint32_t>{{10, 0}}));
    // One search per cycle, however many processes match.
    EXPECT_EQ(f.processes.windowSearches, 15);
}

// The process that stalled is held from before its probe: if it ends meanwhile and its number
// passes to another program, that program is left alone, and the restart follows.
TEST_F(WatchCycleTest, TheProcessTerminatedIsTheOneThatStalled) {
    f.AddProcess(L"Torvek.exe", 20, Probe::Hangs);
    // One unanswered probe short, so the process is due for termination in the very cycle in which
    // it ends.
    f.SetRow(1, {L"Torvek.exe", L"20", L"", L"Not responding", L"14"});
    f.startLogged = true;
    f.processes.duringProbe = [this] {
        f.processes.processes.clear();
        f.AddProcess(L"Editor.exe", 20);
    };
    RunCycles(1);
    EXPECT_TRUE(f.processes.exitCodes.empty());
    // The process held since before the probe has ended by itself, so no termination is asked for.
    // A fresh lookup of number 20 would have found the editor.
    EXPECT_EQ(f.processes.terminateCalls, 0);
    EXPECT_EQ(f.processes.processes.size(), 1u) << "the program that took the number still runs";
    EXPECT_EQ(f.log.entries, (std::vector<std::wstring>{L"20 has stopped responding, terminating process.",
                                                        L"Restart timer triggered (20 seconds) ...."}));
    EXPECT_TRUE(f.timerRestart.Enabled());
}

// A window found when the table was filled is probed only while it still belongs to the process.
TEST_F(WatchCycleTest, AWindowThatNoLongerBelongsToTheProcessIsNotProbed) {
    // Listed newest first: 30 takes row 1, 20 row 2.
    f.AddProcess(L"Torvek.exe", 20, Probe::Hangs);
    f.AddProcess(L"Torvek.exe", 30, Probe::Hangs);
    // Process 20 moves to row 2 in this cycle and brings its 14 along, so a single probe wrongly
    // counted against it would terminate it.
    f.SetRow(1, {L"Torvek.exe", L"20", L"", L"Not responding", L"14"});
    f.startLogged = true;
    // While row 1 waits for its probe, process 20's window goes and its handle passes to 30.
    f.processes.duringProbe = [this] {
        f.processes.Process(20).window = 0;
        f.processes.Process(30).window = 0x10014;
        f.processes.duringProbe = nullptr;
    };
    RunCycles(1);
    // The handle cell is emptied while the count stays at 14, as for any process without a window.
    EXPECT_EQ(f.Row(2), (Row{L"Torvek.exe", L"20", L"", L"Not responding", L"14"}));
    EXPECT_EQ(f.processes.probes[0x10014], 0);
    EXPECT_TRUE(f.processes.exitCodes.empty());
}

// A program that runs as many processes, none with a window to probe, is told of once in all.
TEST_F(WatchCycleTest, AProgramWithoutAProbeableWindowOnWaylandIsToldOfOnceUntilProbed) {
    f.processes.waylandSession = true;
    f.processName.SetText(L"chrome");
    // More processes than rows, none with a window, so an entry for each process or row would be
    // noticed.
    for (std::uint32_t pid = 100; pid < 108; ++pid) {
        f.AddProcess(L"chrome", pid).window = 0;
    }
    // Reads the log anew at each call and keeps the context with the text, since the priority and
    // process id are checked as well.
    const auto unprobedEntries = [this] {
        std::vector<std::pair<std::wstring, LogContext>> found;
        for (std::size_t i = 0; i < f.log.entries.size(); ++i) {
            if (f.log.entries[i].find(L"Wayland") != std::wstring::npos) {
                found.emplace_back(f.log.entries[i], f.log.contexts[i]);
            }
        }
        return found;
    };
    RunCycles(1);
    EXPECT_TRUE(unprobedEntries().empty()) << "a program just started may not be on the bus yet";
    // The second cycle in a row without a window brings the entry; the other nine must add
    // nothing.
    RunCycles(10);
    auto told = unprobedEntries();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, UnprobedEntry(L"chrome"));
    EXPECT_EQ(told[0].second.priority, LogPriority::Notice);
    // The entry carries the id of the process in row 1, though it speaks for the program as a
    // whole.
    EXPECT_EQ(std::to_wstring(told[0].second.processId), f.grid.Cell(kColPid, 1));
    // Checked before the lookup by handle below, which would itself add an element to the map.
    EXPECT_EQ(f.processes.probes.size(), 0u);

    // Probed once, then without a window again: told of once more.
    f.processes.Process(104).window = 0x10000 + 104;
    // 104 isn't among the three newest, but its window now puts it into a row, where it is probed.
    RunCycles(1);
    EXPECT_EQ(f.processes.probes[0x10000 + 104], 1);
    f.processes.Process(104).window = 0;
    // The probe made the notice ready again. Of these five cycles one tells of the program and the
    // others stay silent.
    RunCycles(5);
    EXPECT_EQ(unprobedEntries().size(), 2u);
}

TEST_F(WatchCycleTest, AProgramWithoutAWindowOnX11IsNotToldOf) {
    f.AddProcess(L"Torvek.exe", 20).window = 0;
    // More than the two cycles after which a Wayland session would log the entry.
    RunCycles(5);
    EXPECT_EQ(f.log.entries, std::vector<std::wstring>{L"Monitor program V1.2.3.4 starting"});
}

}  // namespace
}  // namespace brisal
