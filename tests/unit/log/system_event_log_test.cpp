/*
 * Drives the event log observer over fakes and checks source, type, id and text of what reaches
 * the system's event log. Two tests run a whole form: virtual time fires its timers, the hung
 * process is terminated, and the observer set on the form receives the entries as the form logs
 * them. The others call EntryAdded or EventSourceName directly. The fake counts registrations and
 * open sources, which shows when the observer registers, keeps, replaces or releases its source.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_event_log.h"
#include "fakes/form_fixture.h"
#include "log/system_event_log.h"
#include "util/strings.h"

namespace brisal {
namespace {

using Event = test::FakeEventLogSystem::Event;
using test::FakeEventLogSystem;

// The process carries the default process name, so a form on its default settings watches it, and
// its probe hangs. The pid returns in the text of the termination entry, so the expected texts
// depend on it.
test::FakeProcess HungProcess(std::uint32_t pid) {
    test::FakeProcess hung;
    hung.exeFile = std::wstring(kDefaultProcessName);
    hung.pid = pid;
    hung.window = 0x30;
    hung.probe = test::Probe::Hangs;
    return hung;
}

// Runs watch cycles until the hung program is terminated, then the restart action.
void TerminateAndRestart(test::FormFixture& f, TFormBrisal& form) {
    // The number of cycles is left to the form: the loop ends when a successful termination
    // enables TimerRestart. A failed ASSERT_TRUE leaves only this helper, not the test that called
    // it.
    while (!form.TimerRestart.Enabled()) {
        ASSERT_TRUE(f.time.AdvanceUntilFired(form.TimerTick));
    }
    ASSERT_TRUE(f.time.AdvanceUntilFired(form.TimerRestart));
}

// Each kind of entry, from the watch cycle, the restart action and the close, reaches the event
// log with its id and with the type its priority gives.
TEST(SystemEventLog, EachEntryGoesWithTheIdOfItsKindAndTheTypeOfItsPriority) {
    const std::wstring source = test::kBrisalName;
    const std::wstring script(kDefaultRestartAction);
    const auto event = [&](EventType type, std::uint32_t id, const std::wstring& text) {
        return Event{source, type, id, text};
    };
    using enum EventType;
    // One run of the form: whether the restart file is in the fake shell, the error that the
    // termination fails with (0 lets it succeed), and the complete list of events in the order
    // they must arrive.
    struct Case {
        const char* name;
        bool scriptExists;
        std::uint32_t terminateError;
        std::vector<Event> expected;
    };
    // Type and id are independent: start and stop share the type Information under different ids,
    // while a missing restart file and a refused termination share both id and type and differ
    // only in their text.
    const std::vector<Case> cases = {
        {"restarted",
         true,
         0,
         {event(Information, kEventIdStart, L"Monitor program V1.2.3.4 starting"),
          event(Warning, kEventIdTermination, L"20 has stopped responding, terminating process."),
          event(Warning, kEventIdRestartTimer, L"Restart timer triggered (20 seconds) ...."),
          event(Warning, kEventIdRestartOutcome, L"Running: " + script),
          event(Warning, kEventIdRestartOutcome, L"Restart succeeded"),
          event(Warning, kEventIdRestartOutcome, L"Monitoring continues ..."),
          event(Information, kEventIdStop, L"Monitor program V1.2.3.4 stopping")}},
        {"restart file missing",
         false,
         0,
         {event(Information, kEventIdStart, L"Monitor program V1.2.3.4 starting"),
          event(Warning, kEventIdTermination, L"20 has stopped responding, terminating process."),
          event(Warning, kEventIdRestartTimer, L"Restart timer triggered (20 seconds) ...."),
          event(Error, kEventIdFailure, L"File: " + script + L" not found."),
          event(Information, kEventIdStop, L"Monitor program V1.2.3.4 stopping")}},
        {"termination refused",
         true,
         kErrorAccessDenied,
         {event(Information, kEventIdStart, L"Monitor program V1.2.3.4 starting"),
          event(Warning, kEventIdTermination, L"20 has stopped responding, terminating process."),
          event(Error, kEventIdFailure, L"Failed to terminate process, error 0x" + Hex8(kErrorAccessDenied)),
          event(Error, kEventIdFailure, L"  error: Access is denied"),
          event(Information, kEventIdStop, L"Monitor program V1.2.3.4 stopping")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FormFixture f;
        if (c.scriptExists) {
            f.shell.files.insert(script);
        }
        FakeEventLogSystem system;
        EventLogObserver eventLog(system, EventSourceName(test::FormFixture::kExePath));
        TFormBrisal& form = f.Build();
        // Set before time moves: the expected lists begin with the start entry, which would be
        // missing if the form logged it without an observer.
        form.SetLogObserver(&eventLog);
        test::FakeProcess hung = HungProcess(20);
        hung.terminateError = c.terminateError;
        f.processes.processes.push_back(hung);
        // The case of the missing restart file belongs here too, because its process is still
        // terminated and the restart timer still fires.
        if (c.terminateError == 0) {
            TerminateAndRestart(f, form);
        } else {
            // A refused termination brings no restart timer entry, so a wait for TimerRestart
            // could go on without end; the text in the view marks the moment instead.
            while (form.MemoLog.Text().find(L"Failed to terminate") == std::wstring::npos) {
                ASSERT_TRUE(f.time.AdvanceUntilFired(form.TimerTick));
            }
        }
        f.boxes.answers = {ui::kIdYes};
        EXPECT_TRUE(form.FormCloseQuery());
        EXPECT_EQ(system.events, c.expected);
        EXPECT_EQ(system.registrations, 1) << "one source for the whole run";
    }
}

// An event log that cannot be reached changes nothing else: every entry reaches the view and the
// file, no box shows, watching goes on; each entry tries the log again, and once it can be reached
// the entries from then on are in it.
TEST(SystemEventLog, AnUnreachableLogLosesNoEntryAndShowsNoBox) {
    test::FormFixture f;
    f.shell.files.insert(std::wstring(kDefaultRestartAction));
    FakeEventLogSystem system;
    system.reachable = false;
    EventLogObserver eventLog(system, L"Brisal");
    TFormBrisal& form = f.Build();
    form.SetLogObserver(&eventLog);
    f.processes.processes.push_back(HungProcess(20));
    TerminateAndRestart(f, form);

    const std::string log = f.LogBytes();
    for (const char* entry :
         {"Monitor program V1.2.3.4 starting", "20 has stopped responding, terminating process.",
          "Restart timer triggered (20 seconds) ....", "Restart succeeded", "Monitoring continues ..."}) {
        EXPECT_NE(log.find(entry), std::string::npos) << entry;
    }
    EXPECT_TRUE(f.boxes.shown.empty());
    EXPECT_TRUE(form.TimerTick.Enabled()) << "still watching";
    EXPECT_TRUE(system.events.empty());
    // Start, termination, restart timer, Running, Restart succeeded and Monitoring continues make
    // six; the loop above leaves out the Running entry. Six attempts show that one failed
    // registration does not stop the next entry from trying.
    EXPECT_EQ(system.registrations, 6) << "one attempt for each of the six entries";

    system.reachable = true;
    f.boxes.answers = {ui::kIdYes};
    EXPECT_TRUE(form.FormCloseQuery());
    // Only the stop entry is there: the six entries logged while the log was unreachable are not
    // sent later.
    EXPECT_EQ(
        system.events,
        (std::vector<Event>{{L"Brisal", EventType::Information, kEventIdStop, L"Monitor program V1.2.3.4 stopping"}}));
}

// After a restart of the event log service the old source reports nothing; the entry goes through
// a fresh one, and the old one is let go.
TEST(SystemEventLog, ASourceThatStoppedReportingIsReplacedWithoutLosingTheEntry) {
    FakeEventLogSystem system;
    {
        EventLogObserver eventLog(system, L"Brisal");
        eventLog.EntryAdded(L"first", {});
        system.Restart();
        eventLog.EntryAdded(L"second", {LogPriority::Error, 0, LogKind::Failure});
        // An empty context gives the type Information and the id kEventIdOther. The list is
        // compared whole, so a retry that reported the second entry twice would fail as well.
        EXPECT_EQ(system.events, (std::vector<Event>{{L"Brisal", EventType::Information, kEventIdOther, L"first"},
                                                     {L"Brisal", EventType::Error, kEventIdFailure, L"second"}}));
        EXPECT_EQ(system.open.size(), 1u);
    }
    EXPECT_TRUE(system.open.empty()) << "deregistered when Brisal ends";
}

// The system takes at most 31839 characters in one string; a longer entry is cut there, never
// inside a surrogate pair.
TEST(SystemEventLog, LongEntriesAreCutToWhatOneStringTakes) {
    const std::wstring full(kMaxEventText, L'x');
    struct Case {
        const char* name;
        std::wstring message;
        std::wstring reported;
    };
    // In the third case one x is dropped, which leaves 31838 units, and the pair takes units 31839
    // and 31840. A cut at 31839 would keep half of the pair, so the whole pair goes and 31838
    // units remain.
    const std::vector<Case> cases = {
        {"at the limit", full, full},
        {"beyond it", full + L"yz", full},
        {"a pair across it", full.substr(1) + L"\xD83D\xDE00", full.substr(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEventLogSystem system;
        EventLogObserver eventLog(system, L"Brisal");
        eventLog.EntryAdded(c.message, {});
        ASSERT_EQ(system.events.size(), 1u);
        EXPECT_EQ(system.events[0].text, c.reported);
    }
}

// The name keeps its case, and the dot in the folder v1.2 must not be taken for the start of an
// extension.
TEST(SystemEventLog, TheSourceIsTheExecutablesNameWithoutExtension) {
    EXPECT_EQ(EventSourceName(test::kBrisalExePath), test::kBrisalName);
#ifdef _WIN32
    EXPECT_EQ(EventSourceName(L"C:\\Tools\\v1.2\\MIRETTA.EXE"), L"MIRETTA");
#endif
}

}  // namespace
}  // namespace brisal
