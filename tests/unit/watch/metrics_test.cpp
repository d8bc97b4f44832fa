// The metrics text and its file: what a collector reads for a few states, checked by Prometheus'
// own parser where the tests run natively, and the one entry at a failure and at the recovery.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_log_files.h"
#include "fakes/fake_messages.h"
#include "util/datetime.h"
#include "watch/metrics.h"

namespace brisal {
namespace {

using test::FakeLogFileSystem;

// The same path is given to the writer and looked up in the fake file system, and its folder is
// the one whose access the last test takes away and gives back.
const std::wstring kMetricsPath = L"C:\\Metrics\\brisal.prom";

// The state after three cycles that each probed one window and got an answer: three cycles, three
// probes, nothing unanswered. Tests copy it and change just the fields they are about.
MetricsState Watching() {
    // In order: version, process name, watching, processes shown, longest stall and the counters.
    // The empty braces start the counters from their defaults, so only those set below differ.
    MetricsState state{L"1.2.3.4", L"Torvek.exe", true, 1, 0, {}};
    state.counters.cycles = 3;
    state.counters.probes = 3;
    // Read as UTC this is 1720188189 seconds of Unix time, and the 250 milliseconds become the
    // fraction, so the text must end in 1720188189.250.
    state.counters.lastCycleEnd = EncodeDateTime({2024, 7, 5, 14, 3, 9, 250});
    return state;
}

// Compares the text as a whole, so the order of the metrics, their HELP and TYPE lines and the
// closing line feed are all pinned. A changed name or help text has to be changed here too.
TEST(Metrics, TheTextOfAWatchingBrisal) {
    EXPECT_EQ(MetricsText(Watching()),
              "# HELP brisal_info Brisal's version and the process name it watches.\n"
              "# TYPE brisal_info gauge\n"
              "brisal_info{version=\"1.2.3.4\",process_name=\"Torvek.exe\"} 1\n"
              "# HELP brisal_watching 1 while Brisal watches (a restart pending included), 0 once it has stopped.\n"
              "# TYPE brisal_watching gauge\n"
              "brisal_watching 1\n"
              "# HELP brisal_processes Matching processes shown in the watch table (at most 3).\n"
              "# TYPE brisal_processes gauge\n"
              "brisal_processes 1\n"
              "# HELP brisal_cycles_total Watch cycles since Brisal started.\n"
              "# TYPE brisal_cycles_total counter\n"
              "brisal_cycles_total 3\n"
              "# HELP brisal_probes_total Window probes since Brisal started.\n"
              "# TYPE brisal_probes_total counter\n"
              "brisal_probes_total 3\n"
              "# HELP brisal_unanswered_probes_total Window probes not answered in time since Brisal started.\n"
              "# TYPE brisal_unanswered_probes_total counter\n"
              "brisal_unanswered_probes_total 0\n"
              "# HELP brisal_unanswered_probes_in_a_row The longest run of unanswered probes in a row of the "
              "processes shown now (15 terminates).\n"
              "# TYPE brisal_unanswered_probes_in_a_row gauge\n"
              "brisal_unanswered_probes_in_a_row 0\n"
              "# HELP brisal_terminations_total Processes terminated for not answering since Brisal started.\n"
              "# TYPE brisal_terminations_total counter\n"
              "brisal_terminations_total 0\n"
              "# HELP brisal_termination_failures_total Terminations that failed since Brisal started.\n"
              "# TYPE brisal_termination_failures_total counter\n"
              "brisal_termination_failures_total 0\n"
              "# HELP brisal_restarts_total Restarts whose program or script the system started, since Brisal "
              "started.\n"
              "# TYPE brisal_restarts_total counter\n"
              "brisal_restarts_total 0\n"
              "# HELP brisal_restart_failures_total Restarts that failed (restart file missing or refused) since "
              "Brisal started.\n"
              "# TYPE brisal_restart_failures_total counter\n"
              "brisal_restart_failures_total 0\n"
              "# HELP brisal_last_cycle_timestamp_seconds When the last watch cycle ended, in Unix time.\n"
              "# TYPE brisal_last_cycle_timestamp_seconds gauge\n"
              "brisal_last_cycle_timestamp_seconds 1720188189.250\n");
}

// The value of one sample line of the text, found by its start.
std::string Sample(const std::string& text, const std::string& start) {
    // The line feed in front ties the match to the start of a line. HELP and TYPE lines begin with
    // "# ", so a metric name finds its sample and not its description.
    const std::size_t at = text.find("\n" + start);
    // A metric that is absent gives a text no sample can equal, so the comparison fails and prints
    // it.
    if (at == std::string::npos) {
        return "<none>";
    }
    // The search starts behind the line feed that was matched; from the match itself it would find
    // that one again and return nothing.
    const std::size_t end = text.find('\n', at + 1);
    return text.substr(at + 1, end - at - 1);
}

// Prometheus' own check of the text format and its naming rules, where its tool runs.
void ExpectPromtoolAccepts(const std::string& text) {
#ifdef _WIN32
    (void)text;
#else
    // The process id keeps test processes that run at the same time from overwriting each other's
    // file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("brisal-metrics-" + std::to_string(::getpid()) + ".prom");
    // The stream is a temporary that is closed at the end of this statement, so the text is
    // completely on file before promtool reads it.
    std::ofstream(file, std::ios::binary) << text;
    // The tool's error output is joined to its normal output, because the pipe carries only the
    // latter and the failure message below should show both.
    const std::string command = "promtool check metrics < '" + file.string() + "' 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    // Leaves this helper only; the calling test goes on with its next case.
    ASSERT_NE(pipe, nullptr);
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        output += buffer;
    }
    // The pipe was read to its end first, so the tool can't block on a full pipe while this waits
    // for it. Zero means that it ran and found nothing to complain about; a tool that can't be
    // started gives another status.
    const int status = pclose(pipe);
    std::filesystem::remove(file);
    EXPECT_EQ(status, 0) << "promtool check metrics:\n" << output << "\n" << text;
#endif
}

// Each case lists the sample lines that matter to it, and the complete text then goes through
// promtool, so a state that yields malformed text fails even where no listed sample shows it.
TEST(Metrics, StatesReadAsACollectorReadsThem) {
    struct Case {
        const char* name;
        MetricsState state;
        std::vector<std::string> samples;
    };
    MetricsState counted = Watching();
    // In order: cycles, probes, unanswered probes, terminations, failed terminations, restarts,
    // failed restarts and the end of the last cycle. The values are mostly different, so that two
    // swapped counters show up in the samples.
    counted.counters = {40, 52, 31, 2, 1, 2, 0, counted.counters.lastCycleEnd};
    counted.longestStall = 7;
    counted.processesShown = 3;
    MetricsState stopped = counted;
    stopped.watching = false;
    stopped.counters.restartFailures = 1;
    // No cycle has ended yet, so the time of the last one must read as a plain 0, without the
    // fraction a real time has.
    MetricsState fresh{L"", L"", true, 0, 0, {}};
    MetricsState oddName = Watching();
    // Holds the three characters that a label value must escape, the backslash, the quote and the
    // line feed, and a letter beyond ASCII that must come out as the UTF-8 bytes C3 A9.
    oddName.processName = L"C:\\a \"quoted\"\nname \u00e9";
    const Case cases[] = {
        {"before the first cycle",
         fresh,
         {"brisal_info{version=\"\",process_name=\"\"} 1", "brisal_cycles_total 0",
          "brisal_last_cycle_timestamp_seconds 0"}},
        {"terminations and restarts counted",
         counted,
         {"brisal_watching 1", "brisal_processes 3", "brisal_cycles_total 40", "brisal_probes_total 52",
          "brisal_unanswered_probes_total 31", "brisal_unanswered_probes_in_a_row 7", "brisal_terminations_total 2",
          "brisal_termination_failures_total 1", "brisal_restarts_total 2", "brisal_restart_failures_total 0"}},
        {"stopped", stopped, {"brisal_watching 0", "brisal_restart_failures_total 1"}},
        {"a name that must be escaped",
         oddName,
         {"brisal_info{version=\"1.2.3.4\",process_name=\"C:\\\\a \\\"quoted\\\"\\nname \xc3\xa9\"} 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = MetricsText(c.state);
        for (const std::string& sample : c.samples) {
            // The name ends at the brace of the labels or at the blank before the value:
            // "brisal_cycles_total 40" is looked up as "brisal_cycles_total", and the whole line
            // is then compared.
            const std::string name = sample.substr(0, sample.find_first_of("{ "));
            EXPECT_EQ(Sample(text, name), sample);
        }
        ExpectPromtoolAccepts(text);
    }
}

TEST(Metrics, TheFileIsReplacedWholeAndItsFailureIsToldOnceEachWay) {
    FakeLogFileSystem files(L"C:\\Metrics");
    test::FakeMessageTable messages;
    MetricsFile file(files, messages, kMetricsPath);

    EXPECT_EQ(file.Write(Watching()), std::nullopt);
    EXPECT_EQ(files.Bytes(kMetricsPath), MetricsText(Watching()));
    EXPECT_EQ(files.files.at(kMetricsPath).durable, MetricsText(Watching())) << "on the disk before it takes the name";

    // From here the folder refuses writing, as if its access rights had changed while Brisal ran.
    files.folders[L"C:\\Metrics"] = false;
    MetricsState later = Watching();
    later.counters.cycles = 4;
    const std::optional<MetricsEntry> failed = file.Write(later);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text, L"Cannot write metrics file \"" + kMetricsPath + L"\". " + L"Access is denied");
    EXPECT_EQ(failed->context.priority, LogPriority::Error);
    EXPECT_EQ(file.Write(later), std::nullopt) << "told once, not at every cycle";
    EXPECT_EQ(files.Bytes(kMetricsPath), MetricsText(Watching())) << "the last whole file stays";

    files.folders[L"C:\\Metrics"] = true;
    // The first write that succeeds after a failure returns an entry of its own; the one after it
    // is silent again, as in the normal state.
    const std::optional<MetricsEntry> again = file.Write(later);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text, L"Metrics file \"" + kMetricsPath + L"\" written again");
    EXPECT_EQ(file.Write(later), std::nullopt);
    EXPECT_EQ(files.Bytes(kMetricsPath), MetricsText(later));
    EXPECT_EQ(files.FilesIn(L"C:\\Metrics"), std::set<std::wstring>{kMetricsPath}) << "no temporary left";
}

}  // namespace
}  // namespace brisal
