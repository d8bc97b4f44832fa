// The main window starting a program that went away on its own, over fakes and virtual time: when
// it does, what the restart looks like in the log, and what it leaves alone.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fakes/form_fixture.h"
#include "watch/watch_cycle.h"

namespace brisal {
namespace {

using test::FakeRegistry;
using test::FormFixture;
using Entries = std::vector<std::wstring>;

const std::wstring kName(kDefaultProcessName);
const std::wstring kScript(kDefaultRestartAction);
const std::wstring kGone = kName + L" is not running, starting it.";
const std::wstring kStart = L"Monitor program V1.2.3.4 starting";
const Entries kRestarted{L"Running: " + kScript, L"Restart succeeded", L"Monitoring continues ..."};

class RecordingObserver : public LogObserver {
  public:
    void EntryAdded(std::wstring_view message, LogContext) noexcept override { entries.emplace_back(message); }
    Entries entries;
};

// The window over fakes with RestartWhenGone stored as `setting` (nothing stored for none), the
// restart script in place and the watched program running as process 20. The script starts the
// program again as process 40, 41 ... unless `scriptStartsProgram` is cleared.
struct GoneHarness {
    explicit GoneHarness(std::optional<FakeRegistry::Value> setting = FakeRegistry::Sz(L"1")) {
        if (setting) {
            f.registry.PutValue(kHkeyCurrentUser, FormFixture::kSettingsKey, L"RestartWhenGone", setting->type,
                                setting->data);
        }
        f.shell.files.insert(kScript);
        f.shell.onLaunch = [this] {
            if (scriptStartsProgram) {
                StartProgram(nextPid++);
            }
        };
        StartProgram(20);
        form = &f.Build();
        form->SetLogObserver(&log);
    }
    ~GoneHarness() {
        if (form) {
            form->SetLogObserver(nullptr);
        }
    }

    void StartProgram(std::uint32_t pid, test::Probe probe = test::Probe::Answers) {
        test::FakeProcess process;
        process.exeFile = kName;
        process.pid = pid;
        process.window = 0x10000 + pid;
        process.probe = probe;
        f.processes.processes.push_back(process);
    }
    // The program ends on its own, as after a crash or when a person closes it.
    void EndProgram() { f.processes.processes.clear(); }

    // Runs the next watch cycle; whether one came.
    bool Cycle() { return f.time.AdvanceUntilFired(form->TimerTick); }
    // Runs `count` watch cycles and answers with the ones (counted from 1) that logged kGone.
    std::vector<int> CyclesThatRestart(int count) {
        std::vector<int> restarts;
        for (int cycle = 1; cycle <= count; ++cycle) {
            const std::size_t before = log.entries.size();
            if (!Cycle()) {
                ADD_FAILURE() << "no watch cycle came";
                break;
            }
            for (std::size_t i = before; i < log.entries.size(); ++i) {
                if (log.entries[i] == kGone) {
                    restarts.push_back(cycle);
                }
            }
        }
        return restarts;
    }
    bool Stopped() const { return !form->TimerTick.Enabled() && !form->TimerRestart.Enabled(); }

    FormFixture f;
    TFormBrisal* form = nullptr;
    RecordingObserver log;
    bool scriptStartsProgram = true;
    std::uint32_t nextPid = 40;
};

Entries Concat(std::initializer_list<Entries> parts) {
    Entries all;
    for (const Entries& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST(RestartWhenGoneForm, AProgramGoneForTwoCyclesIsStartedAsAfterATermination) {
    GoneHarness h;
    ASSERT_TRUE(h.Cycle());
    h.EndProgram();
    ASSERT_TRUE(h.Cycle());
    EXPECT_EQ(h.log.entries, Entries{kStart}) << "one cycle without the program is not yet gone";
    EXPECT_TRUE(h.f.shell.launches.empty());

    ASSERT_TRUE(h.Cycle());
    EXPECT_EQ(h.log.entries, Concat({{kStart, kGone}, kRestarted}));
    EXPECT_EQ(h.f.shell.launches, Entries{kScript});
    EXPECT_TRUE(h.form->TimerTick.Enabled());
    EXPECT_FALSE(h.form->TimerRestart.Enabled());
    EXPECT_EQ(h.f.time.DueAt(h.form->TimerTick), h.f.time.Now() + 15000);

    // The program is back: it is watched, and nothing more is started.
    EXPECT_EQ(h.CyclesThatRestart(20), std::vector<int>{});
    EXPECT_EQ(h.form->StringGrid.Cell(1, 1), L"40");
    EXPECT_EQ(h.f.shell.launches.size(), 1u);
    EXPECT_EQ(h.log.entries.size(), 5u);

    // The setting is only read: the stored value is left as it was.
    h.form->SetLogObserver(nullptr);
    h.form = nullptr;
    h.f.Destroy();
    EXPECT_EQ(h.f.StoredSetting(L"RestartWhenGone"), L"1");
}

TEST(RestartWhenGoneForm, OnlyTheText1TurnsItOn) {
    struct Case {
        const char* what;
        std::optional<FakeRegistry::Value> setting;
    };
    const Case cases[] = {
        {"not stored", std::nullopt},
        {"0", FakeRegistry::Sz(L"0")},
        {"empty", FakeRegistry::Sz(L"")},
        {"yes", FakeRegistry::Sz(L"yes")},
        {"1 with a blank", FakeRegistry::Sz(L" 1")},
        {"11", FakeRegistry::Sz(L"11")},
        {"the number 1, not text", FakeRegistry::Value{kRegDword, {1, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GoneHarness h(c.setting);
        ASSERT_TRUE(h.Cycle());
        h.EndProgram();
        EXPECT_EQ(h.CyclesThatRestart(10), std::vector<int>{});
        EXPECT_EQ(h.log.entries, Entries{kStart});
        EXPECT_TRUE(h.f.shell.launches.empty());
        h.form->SetLogObserver(nullptr);
        h.form = nullptr;
        h.f.Destroy();
        if (!c.setting) {
            EXPECT_EQ(h.f.StoredSetting(L"RestartWhenGone"), L"<none>") << "never written";
        }
    }
}

TEST(RestartWhenGoneForm, AnEmptyProcessNameStartsNothing) {
    GoneHarness h;
    h.form->LabeledEditProcessName.SetText(L"");
    EXPECT_EQ(h.CyclesThatRestart(10), std::vector<int>{});
    EXPECT_EQ(h.log.entries, Entries{kStart});
    EXPECT_TRUE(h.f.shell.launches.empty());
}

// A script that runs but does not bring the program back is run again later and later; only the
// restarts are logged.
TEST(RestartWhenGoneForm, EachRestartThatBringsNothingBackWaitsTwiceAsLong) {
    GoneHarness h;
    h.scriptStartsProgram = false;
    h.EndProgram();
    EXPECT_EQ(h.CyclesThatRestart(20), (std::vector<int>{2, 9, 18}));
    Entries expected{kStart};
    for (int i = 0; i < 3; ++i) {
        expected = Concat({expected, {kGone}, kRestarted});
    }
    EXPECT_EQ(h.log.entries, expected);

    // Seen again for ten minutes, then gone: the wait is back to one cycle.
    h.StartProgram(30);
    EXPECT_EQ(h.CyclesThatRestart(RestartWhenGone::kSeenToReset), std::vector<int>{});
    h.EndProgram();
    EXPECT_EQ(h.CyclesThatRestart(2), std::vector<int>{2});
}

// A restart script that pauses first, or a program that waits for the network: the program shows
// in the fourth cycle after its restart, and is started once.
TEST(RestartWhenGoneForm, AProgramThatTakesThreeCyclesToShowIsStartedOnce) {
    GoneHarness h;
    h.scriptStartsProgram = false;
    ASSERT_TRUE(h.Cycle());
    h.EndProgram();
    EXPECT_EQ(h.CyclesThatRestart(2), std::vector<int>{2});
    EXPECT_EQ(h.CyclesThatRestart(3), std::vector<int>{});
    h.StartProgram(40);
    EXPECT_EQ(h.CyclesThatRestart(60), std::vector<int>{});
    EXPECT_EQ(h.f.shell.launches.size(), 1u);
    EXPECT_EQ(h.form->StringGrid.Cell(kColPid, 1), L"40");
}

// Each restart brings the program back, and it dies in the next cycle: the restarts come further
// and further apart (the wait between them doubles), with the entries of any restart.
TEST(RestartWhenGoneForm, ACrashLoopIsRestartedAtDoublingGaps) {
    GoneHarness h;
    h.EndProgram();
    std::vector<int> restarts;
    for (int cycle = 1; cycle <= 80; ++cycle) {
        const std::size_t launches = h.f.shell.launches.size();
        ASSERT_TRUE(h.Cycle());
        if (h.f.shell.launches.size() > launches) {
            restarts.push_back(cycle);
        } else {
            h.EndProgram();
        }
    }
    EXPECT_EQ(restarts, (std::vector<int>{2, 6, 12, 22, 40, 74}));
    Entries expected{kStart};
    for (std::size_t i = 0; i < restarts.size(); ++i) {
        expected = Concat({expected, {kGone}, kRestarted});
    }
    EXPECT_EQ(h.log.entries, expected) << "no other entries";
}

// The program Brisal terminates is started by the restart timer, once; the rule starts it only if
// that restart did not bring it back, after its grace and the longer wait.
TEST(RestartWhenGoneForm, ATerminatedProgramIsRestartedOnceByTheRestartTimer) {
    for (const bool comesBack : {true, false}) {
        SCOPED_TRACE(comesBack ? "the script brings it back" : "the script brings nothing");
        GoneHarness h;
        h.EndProgram();
        h.StartProgram(21, test::Probe::Hangs);
        h.scriptStartsProgram = comesBack;
        for (int cycle = 0; cycle < 15; ++cycle) {
            ASSERT_TRUE(h.Cycle());
        }
        ASSERT_TRUE(h.form->TimerRestart.Enabled());
        ASSERT_TRUE(h.f.time.AdvanceUntilFired(h.form->TimerRestart));
        EXPECT_EQ(h.f.shell.launches.size(), 1u);
        const Entries terminated = Concat(
            {{kStart, L"21 has stopped responding, terminating process.", L"Restart timer triggered (20 seconds) ...."},
             kRestarted});
        EXPECT_EQ(h.log.entries, terminated);

        if (comesBack) {
            EXPECT_EQ(h.CyclesThatRestart(20), std::vector<int>{});
            EXPECT_EQ(h.log.entries, terminated);
            EXPECT_EQ(h.f.shell.launches.size(), 1u);
        } else {
            EXPECT_EQ(h.CyclesThatRestart(7), std::vector<int>{7});
            EXPECT_EQ(h.log.entries, Concat({terminated, {kGone}, kRestarted}));
        }
    }
}

TEST(RestartWhenGoneForm, ARestartThatCannotRunStopsWatching) {
    struct Case {
        const char* what;
        bool scriptExists;
        std::intptr_t shellResult;
        Entries entries;  // after kGone
    };
    const Case cases[] = {
        {"missing script", false, 42, {L"File: " + kScript + L" not found."}},
        {"refused by the shell", true, 2, {L"Running: " + kScript, L"Restart failed", L"Monitoring stopped"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GoneHarness h;
        if (!c.scriptExists) {
            h.f.shell.files.clear();
        }
        h.f.shell.result = c.shellResult;
        h.EndProgram();
        EXPECT_EQ(h.CyclesThatRestart(2), std::vector<int>{2});
        EXPECT_EQ(h.log.entries, Concat({{kStart, kGone}, c.entries}));
        EXPECT_TRUE(h.Stopped());
        h.StartProgram(30);
        EXPECT_FALSE(h.Cycle()) << "no watch cycle follows";
        EXPECT_TRUE(h.f.boxes.shown.empty());
    }
}

// The restart goes on whole while the log file cannot be written, and the failure shows once.
TEST(RestartWhenGoneForm, ALogFileThatCannotBeWrittenStopsNoRestart) {
    GoneHarness h;
    ASSERT_TRUE(h.Cycle());
    h.EndProgram();
    ASSERT_TRUE(h.Cycle());
    h.f.files.heldByOthers.insert(FormFixture::kLogPath);
    ASSERT_TRUE(h.Cycle());
    EXPECT_EQ(h.log.entries, Concat({{kStart, kGone}, kRestarted}));
    EXPECT_EQ(h.f.shell.launches, Entries{kScript});
    ASSERT_EQ(h.f.boxes.shown.size(), 1u);
    EXPECT_TRUE(h.f.boxes.shown[0].text.starts_with(L"Cannot create file"))
        << testing::PrintToString(h.f.boxes.shown[0].text);
    EXPECT_TRUE(h.form->TimerTick.Enabled());
}

}  // namespace
}  // namespace brisal
