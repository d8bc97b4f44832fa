// While brisal waits for a probe's answer its own window keeps working, a signal to end is heard at
// once, and brisal never probes itself.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_linux_fixture.h"

namespace brisal::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kSlowProbeMs = 15000 / BRISAL_E2E_SLOW_TIME_DIVISOR;
// The executable of the window that never answers, as brisal lists it.
const std::string kSilentName = std::filesystem::path(BRISAL_E2E_XCB_WINDOW).filename().string();

// The slow brisal watching windows that take pings and never answer, as a frozen program's do; each
// window tells when each probe reached it. What brisal does while a probe waits must be told apart
// from what it does once the probe has ended: a probe lasts kSlowProbeMs, so a bound of a third of
// it leaves a blocked brisal two thirds of it short, and a responsive one a second to spare.
class ProbeWaitE2e : public BrisalE2e {
  protected:
    static constexpr std::int64_t kWithinAProbeMs = kSlowProbeMs / 3;
    // Probes tried before a test gives up finding one that it saw early enough.
    static constexpr int kTries = 5;

    void StartWatchingSilentWindows(int count = 1) {
        UseProgram(BRISAL_E2E_SLOW_PROGRAM);
        PlantSettings(kSilentName, Script());
        for (int i = 0; i < count; ++i) {
            const std::string output = SilentOutput(i);
            silent_.emplace_back(std::vector<std::string>{BRISAL_E2E_XCB_WINDOW, "--silent"}, Environment(), output);
            ASSERT_TRUE(WaitFor([&] { return !ReadText(output).empty(); })) << "a silent window did not show";
        }
        StartBrisal();
        ASSERT_TRUE(WaitFor([&] { return !Probes().empty(); })) << "brisal never probed a silent window";
    }

    // When each probe reached a silent window, in steady-clock milliseconds, in order.
    std::vector<std::int64_t> Probes() const {
        std::vector<std::int64_t> times;
        for (std::size_t i = 0; i < silent_.size(); ++i) {
            std::istringstream lines(ReadText(SilentOutput(static_cast<int>(i))));
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind("ping ", 0) == 0) {
                    times.push_back(std::stoll(line.substr(5)));
                }
            }
        }
        std::sort(times.begin(), times.end());
        return times;
    }

    // Waits for the next probe to reach a silent window; when it did.
    std::int64_t NextProbe() {
        const std::size_t before = Probes().size();
        const Clock::time_point limit = Clock::now() + milliseconds(kWaitLimitMs);
        while (Probes().size() == before && Clock::now() < limit) {
            std::this_thread::sleep_for(milliseconds(2));
        }
        const std::vector<std::int64_t> probes = Probes();
        EXPECT_GT(probes.size(), before) << "no probe came";
        return probes.empty() ? 0 : probes.back();
    }

    static std::int64_t NowMs() {
        return std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch()).count();
    }

    Child& Silent(int i = 0) { return silent_.at(static_cast<std::size_t>(i)); }
    int SilentCount() const { return static_cast<int>(silent_.size()); }
    std::string SilentOutput(int i) const { return Folder() + "/silent" + std::to_string(i) + ".out"; }

    // Each silent window, alive to take a close request (not just not reaped yet), ends at it.
    void ExpectSilentWindowsStillRunning() {
        for (int i = 0; i < SilentCount(); ++i) {
            std::uint32_t window = 0;
            std::istringstream(ReadText(SilentOutput(i))) >> window;
            Screen().RequestClose(window);
            ASSERT_TRUE(Silent(i).WaitForExit());
            EXPECT_EQ(Silent(i).ExitStatus(), 0);
        }
    }

  private:
    std::vector<Child> silent_;
};

// A window blocked by the probe would leave a ping sent at its start unanswered for the probe's
// whole length; the figure itself (how fast it answers) is scripts/bench.sh's probe_ping.
TEST_F(ProbeWaitE2e, ItsWindowAnswersPingsAllThroughAProbe) {
    ASSERT_NO_FATAL_FAILURE(StartWatchingSilentWindows());
    WindowPinger pinger;
    struct Answer {
        std::int64_t sentAt;
        std::int64_t tookMs;
    };
    std::vector<Answer> answers;
    // Through the rest of this probe, the pause after it and the whole of the next probe.
    const std::size_t probesBefore = Probes().size();
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(60);
    while (Probes().size() < probesBefore + 2 && Clock::now() < limit) {
        const std::int64_t sentAt = NowMs();
        const auto took = pinger.Ping(Window(), kSlowProbeMs * 2);
        ASSERT_TRUE(took.has_value()) << "brisal's window did not answer for two probes' length";
        answers.push_back({sentAt, took->count()});
        std::this_thread::sleep_for(milliseconds(15));
    }
    ASSERT_GE(Probes().size(), probesBefore + 2) << "brisal stopped probing";

    const std::vector<std::int64_t> probes = Probes();
    int earlyInProbes = 0;
    std::int64_t slowest = 0;
    for (const Answer& answer : answers) {
        slowest = std::max(slowest, answer.tookMs);
        earlyInProbes += std::any_of(probes.begin(), probes.end(), [&](std::int64_t probe) {
            return answer.sentAt >= probe && answer.sentAt < probe + kWithinAProbeMs;
        });
    }
    std::cout << answers.size() << " pings, " << earlyInProbes << " of them in the first third of a probe of "
              << kSlowProbeMs << " ms; the slowest answer took " << slowest << " ms\n";
    EXPECT_GE(earlyInProbes, 5) << "too few pings while a probe waited to tell";
    EXPECT_LT(slowest, kWithinAProbeMs);
}

// The signal comes while the probe still waits, with two thirds of it to go. The probe is given up,
// not counted: brisal ends before the probe would have, the silent program is left running and
// nothing but the stop entry is logged.
TEST_F(ProbeWaitE2e, ASignalWhileAProbeWaitsEndsBrisalBeforeTheProbeWouldEnd) {
    ASSERT_NO_FATAL_FAILURE(StartWatchingSilentWindows());
    // A loaded machine may see a probe late: the signal waits for one seen early enough.
    std::int64_t probe = NextProbe();
    for (int tries = 1; NowMs() - probe >= kWithinAProbeMs && tries < kTries; ++tries) {
        probe = NextProbe();
    }
    const std::int64_t signalledAt = NowMs();
    ASSERT_LT(signalledAt - probe, kWithinAProbeMs) << "no probe was seen early enough to tell";
    ASSERT_EQ(kill(Brisal().Pid(), SIGTERM), 0);
    ASSERT_TRUE(Brisal().WaitForExit());
    const std::int64_t endedAt = NowMs();
    std::cout << "brisal ended " << endedAt - signalledAt << " ms after the signal, sent " << signalledAt - probe
              << " ms into a probe of " << kSlowProbeMs << " ms\n";
    EXPECT_LT(endedAt, probe + kSlowProbeMs) << "brisal ended only once the probe had";
    EXPECT_EQ(Brisal().ExitStatus(), 0);
    EXPECT_EQ(LogEntries(), (std::vector<std::string>{StartEntry(), StopEntry()}));
    EXPECT_EQ(StoredSetting("ProcessName"), kSilentName);
    ExpectSilentWindowsStillRunning();
}

// The question comes at once, inside the probe, and No lets the probe and the cycle go on.
TEST_F(ProbeWaitE2e, ACloseWhileAProbeWaitsIsAskedAtOnceAndNoLetsWatchingGoOn) {
    ASSERT_NO_FATAL_FAILURE(StartWatchingSilentWindows());
    const std::int64_t probe = NextProbe();
    Screen().RequestClose(Window());
    const std::uint32_t box = WaitForBox(kConfirmCaption);
    const std::int64_t shownAt = NowMs();
    ASSERT_NE(box, 0u);
    EXPECT_LT(shownAt, probe + kSlowProbeMs) << "asked only once the probe had ended";
    // Closing the question's window answers No.
    Screen().RequestClose(box);
    ASSERT_TRUE(WaitFor([&] { return FindBox(kConfirmCaption) == 0 || !Brisal().Running(); }));
    EXPECT_TRUE(WindowAnswers()) << "brisal ended at No";
    NextProbe();
    EXPECT_TRUE(Brisal().Running());
    EXPECT_EQ(LogEntries(), std::vector<std::string>{StartEntry()});
}

// Three frozen programs make a cycle of three probes. Yes, early in one of them, gives it up and
// ends brisal at once, before that probe would have ended: one stop entry, the settings stored, no
// probe and no termination after it. A question that a loaded machine shows late in its probe is
// answered No (which the test above shows lets watching go on), and the next probe tried.
TEST_F(ProbeWaitE2e, YesWhileThreeFrozenProgramsAreProbedEndsBrisalBeforeTheProbeWouldEnd) {
    ASSERT_NO_FATAL_FAILURE(StartWatchingSilentWindows(3));
    std::int64_t probe = 0;
    std::int64_t yesAt = 0;
    std::size_t probesAtYes = 0;
    for (int tries = 0; tries < kTries && yesAt == 0; ++tries) {
        probe = NextProbe();
        Screen().RequestClose(Window());
        const std::uint32_t box = WaitForBox(kConfirmCaption);
        ASSERT_NE(box, 0u);
        probesAtYes = Probes().size();
        const std::int64_t now = NowMs();
        if (now - probe < kWithinAProbeMs) {
            yesAt = now;
            Screen().PressKeys(box, "y");
        } else {
            Screen().RequestClose(box);
            ASSERT_TRUE(WaitFor([&] { return FindBox(kConfirmCaption) == 0; }));
        }
    }
    ASSERT_NE(yesAt, 0) << "no question came early enough in a probe to tell";
    ASSERT_TRUE(Brisal().WaitForExit());
    const std::int64_t endedAt = NowMs();
    std::cout << "brisal ended " << endedAt - yesAt << " ms after Yes, given " << yesAt - probe
              << " ms into a probe of " << kSlowProbeMs << " ms of three\n";
    EXPECT_LT(endedAt, probe + kSlowProbeMs) << "brisal ended only once the probe had";
    EXPECT_EQ(Brisal().ExitStatus(), 0);
    EXPECT_EQ(Probes().size(), probesAtYes) << "probed after Yes";
    EXPECT_EQ(LogEntries(), (std::vector<std::string>{StartEntry(), StopEntry()}));
    EXPECT_EQ(StoredSetting("ProcessName"), kSilentName);
    ExpectSilentWindowsStillRunning();
}

// SIGHUP and SIGTERM at log-out: both reach brisal before it runs again.
TEST_F(BrisalE2e, TwoEndSignalsAtOnceWriteOneStopEntry) {
    StartBrisal();
    ASSERT_TRUE(WaitForLogEntry(StartEntry()));
    const pid_t pid = Brisal().Pid();
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    ASSERT_TRUE(Brisal().WaitForExit());
    EXPECT_EQ(Brisal().ExitStatus(), 0);
    EXPECT_EQ(LogEntries(), (std::vector<std::string>{StartEntry(), StopEntry()}));
}

// "bri" matches brisal itself and a frozen program. The frozen one is terminated at its 15th probe,
// fifteen cycles on: brisal, probed all that while, would have terminated itself first.
TEST_F(BrisalE2e, ANameThatMatchesBrisalItselfNeverTerminatesIt) {
    const std::string frozenPath = DemoFolder() + "/brisket";
    std::filesystem::copy_file(DemoFolder() + "/torvek", frozenPath);
    PlantSettings("bri", Script());
    Child frozen({frozenPath}, Environment(), Folder() + "/brisket.out");
    ASSERT_NE(TorvekWindow(frozen.Pid()), 0u);
    ASSERT_EQ(kill(frozen.Pid(), SIGSTOP), 0);
    StartBrisal();

    const std::string frozenEnd = StoppedEntry(frozen.Pid());
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<std::string> entries = LogEntries();
        return std::find(entries.begin(), entries.end(), frozenEnd) != entries.end() || !Brisal().Running();
    }));
    ASSERT_TRUE(Brisal().Running()) << "brisal terminated itself";
    ASSERT_TRUE(frozen.WaitForExit());
    EXPECT_EQ(frozen.ExitStatus(), 128 + SIGKILL);
    const std::vector<std::string> entries = LogEntries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), StoppedEntry(Brisal().Pid())), 0);
    EXPECT_TRUE(WindowPinger().Ping(Window(), 10'000).has_value());
}

}  // namespace
}  // namespace brisal::test
