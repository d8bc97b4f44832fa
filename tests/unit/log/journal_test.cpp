/*
 * Follows log entries from the form to the journal as lists of NAME=value fields. The first test
 * drives the form with fake timers and a hung process and collects what the observer passes on;
 * the second calls the field builder directly to check error priority and UTF-8 conversion.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/form_fixture.h"
#include "log/journal.h"

namespace brisal {
namespace {

using Record = std::vector<std::string>;

// The whole way of an entry to the journal: the watch engine's context of each entry, the event
// log's observer, the record's fields. A hung program is terminated and restarted, and the next
// one cannot be terminated.
TEST(Journal, EveryEntryReachesTheJournalWithItsPriorityAndWatchedProcess) {
    test::FormFixture f;
    const std::wstring script(kDefaultRestartAction);
    f.shell.files.insert(script);
    TFormBrisal& form = f.Build();
    std::vector<Record> records;
    // The callback takes the place of the real journal, so the records can be compared as plain
    // lists.
    JournalObserver journal([&](const Record& fields) { records.push_back(fields); });
    form.SetLogObserver(&journal);

    test::FakeProcess hung;
    hung.exeFile = std::wstring(kDefaultProcessName);
    hung.pid = 20;
    hung.window = 0x30;
    hung.probe = test::Probe::Hangs;
    f.processes.processes.push_back(hung);
    // Ticks go on until the hang has led to a termination and started the restart timer, so the
    // test does not depend on how many checks that takes.
    while (!form.TimerRestart.Enabled()) {
        ASSERT_TRUE(f.time.AdvanceUntilFired(form.TimerTick));
    }
    ASSERT_TRUE(f.time.AdvanceUntilFired(form.TimerRestart));

    const auto notice = [](const std::string& message) {
        return Record{"MESSAGE=" + message, "PRIORITY=5", "SYSLOG_IDENTIFIER=brisal"};
    };
    // Entries about process 20 carry its id, including the one from the restart timer. The startup
    // entry and those about the script have no process, so the field is left out.
    EXPECT_EQ(records, (std::vector<Record>{
                           {"MESSAGE=Monitor program V1.2.3.4 starting", "PRIORITY=6", "SYSLOG_IDENTIFIER=brisal"},
                           {"MESSAGE=20 has stopped responding, terminating process.", "PRIORITY=5",
                            "SYSLOG_IDENTIFIER=brisal", "WATCHED_PID=20"},
                           {"MESSAGE=Restart timer triggered (20 seconds) ....", "PRIORITY=5",
                            "SYSLOG_IDENTIFIER=brisal", "WATCHED_PID=20"},
                           notice("Running: " + ToUtf8(script)),
                           notice("Restart succeeded"),
                           notice("Monitoring continues ..."),
                       }));
}

TEST(Journal, FailuresAreErrorsAndTextIsUtf8) {
    EXPECT_EQ(JournalFields(L"Failed to terminate process, error 0x00000005", {LogPriority::Error, 4711}),
              (Record{"MESSAGE=Failed to terminate process, error 0x00000005", "PRIORITY=3", "SYSLOG_IDENTIFIER=brisal",
                      "WATCHED_PID=4711"}));
    // The pair D83D DE00 is one character, U+1F600, and must become the four bytes F0 9F 98 80,
    // not two separate sequences.
    EXPECT_EQ(JournalFields(L"File: /opt/\u00e9t\u00e9 \xD83D\xDE00 not found.", {LogPriority::Error}),
              (Record{"MESSAGE=File: /opt/\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 not found.", "PRIORITY=3",
                      "SYSLOG_IDENTIFIER=brisal"}));
}

}  // namespace
}  // namespace brisal
