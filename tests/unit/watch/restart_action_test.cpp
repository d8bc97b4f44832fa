/*
 * Checks what happens once the restart timer fires after a hung process was terminated. The
 * harness drives the watch fixture through 15 unanswered probes, which arms the restart timer; its
 * firing runs RunRestartAction through the dispatcher against a fake shell. A successful launch
 * empties the table and starts the watch timer again, while a failure leaves both timers off and
 * the table as it was. All times are virtual, so the tests move the clock and don't wait.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "fakes/fake_shell.h"
#include "fakes/watch_fixture.h"
#include "watch/restart_action.h"

namespace brisal {
namespace {

using test::Probe;
using Row = std::vector<std::wstring>;

// Parentheses, not braces: five empty cells, one for each column of the table.
const Row kEmptyRow(5);
// The row a terminated process 20 leaves behind. Its fake window handle is 0x10000 plus the
// process id, 0x10014, and its count is back at 0 because the termination reset it.
const Row kTerminatedRow{L"Torvek.exe", L"20", L"00010014", L"Not responding", L"0"};
const std::wstring kScript = L"C:\\Tools\\Quillon\\Torvek\\RestartTorvek.cmd";

// The watch fixture with the restart action on the restart timer, run through the dispatcher as
// the main window runs it. The restart script exists and, once launched, starts a new process.
struct RestartHarness {
    RestartHarness() {
        // Notes the time before the action runs, since the action may move the virtual clock.
        f.timerRestart.SetOnTimer([this] {
            restartFirings.push_back(f.time.Now());
            // The dispatcher catches what the action throws and shows it in a message box; the
            // tests on entries that can't be written count those boxes.
            f.application.Dispatch([this] { RunRestartAction(window, services); });
        });
        shell.files.insert(kScript);
        shell.onLaunch = [this] { f.AddProcess(L"Torvek.exe", 40); };
    }

    // Runs watch cycles until the hung process 20 has been terminated, then forgets the log.
    void TerminateHungProcess(int processes = 1) {
        for (int i = 0; i < processes; ++i) {
            f.AddProcess(L"Torvek.exe", static_cast<std::uint32_t>(20 + i), Probe::Hangs);
        }
        // The fifteenth unanswered probe in a row terminates, so fewer cycles would leave the
        // restart timer off.
        for (int n = 0; n < 15; ++n) {
            ASSERT_TRUE(f.NextCycle());
        }
        ASSERT_EQ(f.processes.exitCodes.size(), static_cast<std::size_t>(processes));
        ASSERT_TRUE(f.timerRestart.Enabled());
        ASSERT_FALSE(f.timerTick.Enabled());
        // Drops the start and termination entries, so that the tests compare only what the restart
        // itself logs.
        f.log.Clear();
    }

    bool Stopped() const { return !f.timerTick.Enabled() && !f.timerRestart.Enabled(); }

    // Idles for ten minutes: whether any watch cycle ran meanwhile.
    bool WatchesLater() {
        // Each cycle writes its time to this label, so an unchanged caption means that no cycle
        // ran. Ten minutes would hold many of the 15-second intervals.
        const std::wstring timestamp = f.labelTimestamp.Caption();
        f.time.Advance(10 * 60 * 1000);
        return f.labelTimestamp.Caption() != timestamp;
    }

    test::WatchFixture f;
    test::FakeShell shell;
    ui::Edit restartAction{L"LabeledEditRestartAction", kScript};
    // Built from f and restartAction and therefore declared below them, as members are initialised
    // in the order of their declaration.
    RestartWindow window{f.grid, f.timerTick, f.timerRestart, restartAction, 0x5150};
    RestartServices services{shell, f.timing.launchLimitMs,
                             [this](std::wstring_view message, LogContext context) { f.log.Add(message, context); }};
    std::vector<std::int64_t> restartFirings;
};

TEST(RestartAction, SuccessfulLaunchEmptiesTheTableAndResumesWatching) {
    RestartHarness h;
    h.TerminateHungProcess();
    const std::int64_t terminatedAt = h.f.time.Now();
    ASSERT_TRUE(h.f.time.AdvanceUntilFired(h.f.timerRestart));
    EXPECT_EQ(h.restartFirings.back() - terminatedAt, 20000);
    EXPECT_EQ(h.shell.launches, std::vector<std::wstring>{kScript});
    EXPECT_EQ(h.shell.owners, std::vector<WindowHandle>{0x5150});
    EXPECT_EQ(h.shell.limits, std::vector<unsigned>{5000});
    EXPECT_EQ(h.f.log.entries,
              (std::vector<std::wstring>{L"Running: " + kScript, L"Restart succeeded", L"Monitoring continues ..."}));
    for (int row = 1; row <= 3; ++row) {
        EXPECT_EQ(h.f.Row(row), kEmptyRow) << "row " << row;
    }
    // Only the process rows are emptied; the heading in row 0 stays.
    EXPECT_EQ(h.f.grid.Cell(0, 0), L"Process name");
    EXPECT_TRUE(h.f.timerTick.Enabled());
    EXPECT_FALSE(h.f.timerRestart.Enabled());

    const std::int64_t restartedAt = h.f.time.Now();
    ASSERT_TRUE(h.f.NextCycle());
    // The watch timer starts a full interval anew when the restart succeeds, and the answered
    // probe takes no virtual time.
    EXPECT_EQ(h.f.time.Now() - restartedAt, 15000);
    EXPECT_EQ(h.f.Row(1), (Row{L"Torvek.exe", L"40", L"00010028", L"Running", L"0"}));
    // Compares the beginning only, as the clock time that follows doesn't matter here.
    EXPECT_EQ(h.f.caption.Caption().rfind(L"Torvek   OK at ", 0), 0u);
    EXPECT_TRUE(h.f.boxes.shown.empty());
}

TEST(RestartAction, FailuresLogTheirEntriesAndStopWatchingWithTheTableAsItWas) {
    const std::wstring missing = L"C:\\Tools\\gone.cmd";
    const std::wstring folder = L"C:\\Tools";
    const std::wstring unassociated = L"C:\\Tools\\notes.unknown";
    const std::vector<std::wstring> refused = {L"Running: " + unassociated, L"Restart failed", L"Monitoring stopped"};
    struct Case {
        const char* name;
        std::wstring path;
        std::intptr_t shellResult;
        std::vector<std::wstring> entries;
    };
    // The first three would succeed if the shell were asked, since 42 counts as success, so the
    // check of the file must stop them. For the others the shell's result decides: 32 is the
    // highest value that still means failure.
    const Case cases[] = {
        {"missing file", missing, 42, {L"File: " + missing + L" not found."}},
        {"folder", folder, 42, {L"File: " + folder + L" not found."}},
        {"empty text", L"", 42, {L"File:  not found."}},
        {"shell refuses", unassociated, 31, refused},
        {"shell gives 32", unassociated, 32, refused},
        {"shell gives 0", unassociated, 0, refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = std::make_unique<RestartHarness>();
        // The folder is also listed among the files, so that it exists as a path and is refused
        // for being a folder.
        h->shell.files = {folder, unassociated};
        h->shell.folders = {folder};
        h->shell.result = c.shellResult;
        h->restartAction.SetText(c.path);
        h->TerminateHungProcess();
        ASSERT_TRUE(h->f.time.AdvanceUntilFired(h->f.timerRestart));
        EXPECT_EQ(h->f.log.entries, c.entries);
        EXPECT_EQ(h->shell.launches.size(), c.path == unassociated ? 1u : 0u);
        EXPECT_TRUE(h->Stopped());
        // The row still shows what was terminated, as the table is emptied only after a successful
        // launch.
        EXPECT_EQ(h->f.Row(1), kTerminatedRow);
        EXPECT_FALSE(h->WatchesLater());
        EXPECT_TRUE(h->f.boxes.shown.empty());
    }
}

TEST(RestartAction, TwoTerminationsInOneCycleLeadToOneLaunch) {
    RestartHarness h;
    h.TerminateHungProcess(2);
    // Long enough for a second restart to fire, had the second termination armed one of its own.
    h.f.time.Advance(60'000);
    EXPECT_EQ(h.restartFirings.size(), 1u);
    EXPECT_EQ(h.shell.launches.size(), 1u);
    EXPECT_EQ(h.f.log.entries.front(), L"Running: " + kScript);
    EXPECT_EQ(std::count(h.f.log.entries.begin(), h.f.log.entries.end(), L"Restart succeeded"), 1);
}

TEST(RestartAction, UsesTheRestartTextTypedWhileTheRestartWasPending) {
    RestartHarness h;
    h.TerminateHungProcess();
    const std::wstring corrected = L"D:\\Scripts\\Restart.cmd";
    h.shell.files.insert(corrected);
    // The old script still exists, so an action that had kept the text from the time of the
    // termination would launch it and be noticed.
    h.restartAction.SetText(corrected);
    ASSERT_TRUE(h.f.time.AdvanceUntilFired(h.f.timerRestart));
    EXPECT_EQ(h.shell.launches, std::vector<std::wstring>{corrected});
}

// An entry that cannot be written neither stops nor delays the restart; the failure is shown once,
// when the action is done.
TEST(RestartAction, AnEntryThatCannotBeWrittenStopsNothingAndIsShownOnce) {
    const wchar_t* failingEntries[] = {L"Running: ", L"Restart succeeded", L"Monitoring continues"};
    for (const wchar_t* failing : failingEntries) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(failing)));
        auto h = std::make_unique<RestartHarness>();
        h->TerminateHungProcess();
        h->f.log.failsOn = failing;
        ASSERT_TRUE(h->f.time.AdvanceUntilFired(h->f.timerRestart));
        EXPECT_EQ(h->shell.launches.size(), 1u);
        // The fake log lists an entry even when writing it fails, so all three appear and show
        // that the action went on past the failure.
        EXPECT_EQ(h->f.log.entries, (std::vector<std::wstring>{L"Running: " + kScript, L"Restart succeeded",
                                                               L"Monitoring continues ..."}));
        ASSERT_EQ(h->f.boxes.shown.size(), 1u);
        EXPECT_EQ(h->f.boxes.shown[0].caption, h->f.application.Title());
        EXPECT_EQ(h->f.Row(1), kEmptyRow);
        EXPECT_TRUE(h->f.timerTick.Enabled());
        EXPECT_TRUE(h->WatchesLater());
    }
}

// The stopped states stay stopped, also when their entries cannot be written.
TEST(RestartAction, AFailedRestartWhoseEntriesCannotBeWrittenStillStops) {
    struct Case {
        const char* name;
        bool scriptExists;
        std::size_t entries;
    };
    const Case cases[] = {{"missing file", false, 1}, {"refused launch", true, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = std::make_unique<RestartHarness>();
        if (!c.scriptExists) {
            h->shell.files.clear();
        }
        // Any value up to 32 is a refusal. In the case without a script the shell isn't reached.
        h->shell.result = 2;
        h->TerminateHungProcess();
        h->f.log.fails = true;
        ASSERT_TRUE(h->f.time.AdvanceUntilFired(h->f.timerRestart));
        EXPECT_EQ(h->f.log.entries.size(), c.entries);
        // Up to three entries fail, yet the user sees one box.
        EXPECT_EQ(h->f.boxes.shown.size(), 1u);
        EXPECT_TRUE(h->Stopped());
        EXPECT_FALSE(h->WatchesLater());
    }
}

TEST(RestartAction, TheTwoTimersAreNeverEnabledTogether) {
    RestartHarness h;
    h.f.AddProcess(L"Torvek.exe", 20, Probe::Hangs);
    // The process is terminated after about 435 seconds and restarted 20 seconds later, so the
    // steps cover the watching before, the pending restart and the watching after it. Looking once
    // a second also catches an overlap that would be gone by the end.
    for (int step = 0; step < 2000; ++step) {
        h.f.time.Advance(1000);
        ASSERT_FALSE(h.f.timerTick.Enabled() && h.f.timerRestart.Enabled()) << "at " << h.f.time.Now();
    }
    EXPECT_EQ(h.shell.launches.size(), 1u);
    EXPECT_TRUE(h.f.timerTick.Enabled());
}

}  // namespace
}  // namespace brisal
