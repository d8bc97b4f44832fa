// The main window writing its metrics file over fakes and virtual time: what the file says as a
// hung program is terminated and restarted and when Brisal stops, and a file that cannot be written.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/form_fixture.h"

namespace brisal {
namespace {

using test::FakeRegistry;
using test::FormFixture;

// Builds the main window over fakes with one hung process, drives it by virtual time and reads
// back the metrics file and the log. The harness stores the setting and prepares folder, script
// and process before the window is built; each cycle then advances the clock until the watch timer
// fires. Launching the restart script adds a second process that answers, which lets the counters
// be followed from hang to recovery. Tests switch the folder between writable and not to provoke
// failed writes.
const std::wstring kFolder = L"C:\\Metrics";
const std::wstring kMetricsPath = kFolder + L"\\brisal.prom";
const std::wstring kScript(kDefaultRestartAction);

struct MetricsHarness {
    explicit MetricsHarness(bool setting = true) {
        if (setting) {
            const FakeRegistry::Value value = FakeRegistry::Sz(kMetricsPath);
            f.registry.PutValue(kHkeyCurrentUser, FormFixture::kSettingsKey, L"MetricsFile", value.type, value.data);
        }
        f.files.folders[kFolder] = true;
        f.shell.files.insert(kScript);
        // The callback captures this, so a harness must stay where it was built and not be copied
        // or moved.
        f.shell.onLaunch = [this] { StartProgram(41, test::Probe::Answers); };
        StartProgram(20, test::Probe::Hangs);
        form = &f.Build();
    }

    void StartProgram(std::uint32_t pid, test::Probe probe) {
        test::FakeProcess process;
        process.exeFile = std::wstring(kDefaultProcessName);
        process.pid = pid;
        // Gives each process its own window handle: pid 20 gets 0x10014 and pid 41 gets 0x10029.
        process.window = 0x10000 + pid;
        process.probe = probe;
        f.processes.processes.push_back(process);
    }
    bool Cycle() { return f.time.AdvanceUntilFired(form->TimerTick); }
    // The sample lines of the file, without help and type.
    std::vector<std::string> Samples() const {
        // Reads only the fake files, so it still works after f.Destroy(); LogEntries goes through
        // the window and needs it alive.
        std::vector<std::string> samples;
        const std::string text = f.files.Bytes(kMetricsPath);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            // The info and last cycle lines carry the version, name and time, which the first test
            // checks on their own. What remains are the ten lines of Expected, in file order.
            if (!line.starts_with("#") && !line.starts_with("brisal_info") && !line.starts_with("brisal_last_cycle")) {
                samples.push_back(line);
            }
            // A last line without a newline must end the loop here: npos + 1 would wrap to 0 and
            // start the text over.
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return samples;
    }
    std::vector<std::wstring> LogEntries() const {
        std::vector<std::wstring> entries;
        const std::wstring text = form->MemoLog.Text();
        for (std::size_t at = text.find(L"UTC  "); at != std::wstring::npos; at = text.find(L"UTC  ", at)) {
            // Skips the five characters of the marker, "UTC" and two blanks, so that the entry
            // starts at its message and the next search moves on.
            at += 5;
            entries.push_back(text.substr(at, text.find(L"\r\n", at) - at));
        }
        return entries;
    }

    FormFixture f;
    TFormBrisal* form = nullptr;
};

// The sample lines in the order the file has them, since the vectors are compared whole. Both
// failure counters are fixed at 0, so a test that expects a failure has to look at single lines
// instead.
std::vector<std::string> Expected(int watching,
                                  int processes,
                                  int cycles,
                                  int probes,
                                  int unanswered,
                                  int inARow,
                                  int terminations,
                                  int restarts) {
    return {"brisal_watching " + std::to_string(watching),
            "brisal_processes " + std::to_string(processes),
            "brisal_cycles_total " + std::to_string(cycles),
            "brisal_probes_total " + std::to_string(probes),
            "brisal_unanswered_probes_total " + std::to_string(unanswered),
            "brisal_unanswered_probes_in_a_row " + std::to_string(inARow),
            "brisal_terminations_total " + std::to_string(terminations),
            "brisal_termination_failures_total 0",
            "brisal_restarts_total " + std::to_string(restarts),
            "brisal_restart_failures_total 0"};
}

TEST(MetricsForm, TheFileFollowsAHangTheTerminationTheRestartAndTheStop) {
    MetricsHarness h;
    ASSERT_TRUE(h.Cycle());
    EXPECT_EQ(h.Samples(), Expected(1, 1, 1, 1, 1, 1, 0, 0));
    EXPECT_NE(h.f.files.Bytes(kMetricsPath)
                  .find("brisal_info{version=\"1.2.3.4\",process_name=\"" + ToUtf8(kDefaultProcessName) + "\"} 1\n"),
              std::string::npos);
    // The end of the cycle: 100 ms after the start, and the probe's 15 s.
    EXPECT_NE(h.f.files.Bytes(kMetricsPath).find("\nbrisal_last_cycle_timestamp_seconds 1720188204.100\n"),
              std::string::npos)
        << h.f.files.Bytes(kMetricsPath);

    // With the first cycle above this makes 15 unanswered probes in a row. The termination sets
    // the run back to 0, while the total stays at 15.
    for (int cycle = 2; cycle <= 15; ++cycle) {
        ASSERT_TRUE(h.Cycle());
    }
    // Terminated at the 15th: the restart is pending, which is still watching.
    EXPECT_EQ(h.Samples(), Expected(1, 1, 15, 15, 15, 0, 1, 0));
    ASSERT_TRUE(h.f.time.AdvanceUntilFired(h.form->TimerRestart));
    EXPECT_EQ(h.Samples(), Expected(1, 0, 15, 15, 15, 0, 1, 1)) << "written after the restart, not a cycle later";
    // The restarted process is counted only now. It answers, so probes go to 16 and unanswered
    // ones stay at 15.
    ASSERT_TRUE(h.Cycle());
    EXPECT_EQ(h.Samples(), Expected(1, 1, 16, 16, 15, 0, 1, 1));

    // The answer has to be queued before the close question is asked.
    h.f.boxes.answers = {ui::kIdYes};
    ASSERT_TRUE(h.form->FormCloseQuery());
    EXPECT_EQ(h.Samples(), Expected(0, 1, 16, 16, 15, 0, 1, 1));
    h.f.Destroy();
    EXPECT_EQ(h.Samples(), Expected(0, 1, 16, 16, 15, 0, 1, 1)) << "nothing written after the stop";
}

TEST(MetricsForm, AFailedRestartSaysStoppedAtOnce) {
    MetricsHarness h;
    // Takes the restart script away, so the restart timer finds nothing to run.
    h.f.shell.files.clear();
    for (int cycle = 1; cycle <= 15; ++cycle) {
        ASSERT_TRUE(h.Cycle());
    }
    ASSERT_TRUE(h.f.time.AdvanceUntilFired(h.form->TimerRestart));
    const std::vector<std::string> samples = h.Samples();
    // Stops here on an empty file, as front() and back() of an empty vector are undefined.
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.front(), "brisal_watching 0");
    EXPECT_EQ(samples.back(), "brisal_restart_failures_total 1");
}

TEST(MetricsForm, WithoutTheSettingNoFileIsWritten) {
    MetricsHarness h(false);
    ASSERT_TRUE(h.Cycle());
    // The folder exists and is writable, so its being empty means that no write was tried.
    EXPECT_TRUE(h.f.files.FilesIn(kFolder).empty());
}

TEST(MetricsForm, AnUnwritableFileIsOneEntryAndNoBoxAndWatchingGoesOn) {
    MetricsHarness h;
    // Five cycles fail to write, yet only the first failure adds an entry.
    h.f.files.folders[kFolder] = false;
    for (int cycle = 1; cycle <= 5; ++cycle) {
        ASSERT_TRUE(h.Cycle());
    }
    const std::wstring failed = L"Cannot write metrics file \"" + kMetricsPath + L"\". Access is denied";
    const std::wstring again = L"Metrics file \"" + kMetricsPath + L"\" written again";
    EXPECT_EQ(h.LogEntries(), (std::vector<std::wstring>{L"Monitor program V1.2.3.4 starting", failed}));
    EXPECT_TRUE(h.f.boxes.shown.empty());
    EXPECT_TRUE(h.form->TimerTick.Enabled());

    h.f.files.folders[kFolder] = true;
    ASSERT_TRUE(h.Cycle());
    // A second good write shows that recovery is logged once: starting, failed and written again
    // make three entries.
    ASSERT_TRUE(h.Cycle());
    EXPECT_EQ(h.LogEntries().back(), again);
    EXPECT_EQ(h.LogEntries().size(), 3u);
    // Cycles are counted even while the file cannot be written: five failed and two written give
    // 7.
    EXPECT_EQ(h.Samples().at(2), "brisal_cycles_total 7");
}

// The file's last write comes before the stop entry, so that its failure or recovery entry never
// follows it, however the program ends.
TEST(MetricsForm, TheStopEntryIsTheLastEntryWhateverTheLastWriteSays) {
    for (const bool byQuestion : {true, false}) {
        SCOPED_TRACE(byQuestion ? "Yes to the question" : "ended without the question");
        MetricsHarness h;
        h.f.files.folders[kFolder] = false;
        // One failed write first, so that the last write at the stop has a recovery to report.
        ASSERT_TRUE(h.Cycle());
        h.f.files.folders[kFolder] = true;
        if (byQuestion) {
            h.f.boxes.answers = {ui::kIdYes};
            ASSERT_TRUE(h.form->Form.CloseQuery());
        } else {
            h.form->EndWithoutQuestion();
        }
        const std::vector<std::wstring> entries = h.LogEntries();
        // Starting, failed, written again and stopping. The count is asserted because the indexes
        // below rely on it.
        ASSERT_EQ(entries.size(), 4u);
        EXPECT_EQ(entries[2], L"Metrics file \"" + kMetricsPath + L"\" written again");
        EXPECT_EQ(entries[3], L"Monitor program V1.2.3.4 stopping");
        EXPECT_EQ(h.Samples().at(0), "brisal_watching 0");
    }
}

}  // namespace
}  // namespace brisal
