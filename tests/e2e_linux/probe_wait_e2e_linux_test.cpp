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

// The slow brisal watching a window that takes pings and never answers, as a frozen program's does;
// the window tells when each probe reached it.
class ProbeWaitE2e : public BrisalE2e {
  protected:
    void StartWatchingASilentWindow() {
        UseProgram(BRISAL_E2E_SLOW_PROGRAM);
        PlantSettings(kSilentName, Script());
        silent_ = Child({BRISAL_E2E_XCB_WINDOW, "--silent"}, Environment(), SilentOutput());
        ASSERT_TRUE(WaitFor([&] { return !ReadText(SilentOutput()).empty(); })) << "the silent window did not show";
        StartBrisal();
        ASSERT_TRUE(WaitFor([&] { return !Probes().empty(); })) << "brisal never probed the silent window";
    }

    // When each probe reached the silent window, in steady-clock milliseconds.
    std::vector<std::int64_t> Probes() const {
        std::vector<std::int64_t> times;
        std::istringstream lines(ReadText(SilentOutput()));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("ping ", 0) == 0) {
                times.push_back(std::stoll(line.substr(5)));
            }
        }
        return times;
    }

    static std::int64_t NowMs() {
        return std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch()).count();
    }

    Child& Silent() { return silent_; }
    std::string SilentOutput() const { return Folder() + "/silent.out"; }

  private:
    Child silent_;
};

TEST_F(ProbeWaitE2e, ItsWindowAnswersPingsWithin100MsAllThroughAProbe) {
    ASSERT_NO_FATAL_FAILURE(StartWatchingASilentWindow());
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
        const auto took = pinger.Ping(Window(), 10'000);
        ASSERT_TRUE(took.has_value()) << "brisal's window did not answer within 10 s";
        answers.push_back({sentAt, took->count()});
        std::this_thread::sleep_for(milliseconds(15));
    }
    ASSERT_GE(Probes().size(), probesBefore + 2) << "brisal stopped probing";

    const std::vector<std::int64_t> probes = Probes();
    int duringProbes = 0;
    std::int64_t slowest = 0;
    for (const Answer& answer : answers) {
        slowest = std::max(slowest, answer.tookMs);
        duringProbes += std::any_of(probes.begin(), probes.end(), [&](std::int64_t probe) {
            return answer.sentAt >= probe && answer.sentAt < probe + kSlowProbeMs;
        });
    }
    std::cout << answers.size() << " pings, " << duringProbes << " of them while a probe of " << kSlowProbeMs
              << " ms waited; the slowest answer took " << slowest << " ms\n";
    EXPECT_GE(duringProbes, 20);
    EXPECT_LE(slowest, 100);
}

// The probe is given up, not counted: the silent program is left running and nothing but the stop
// entry is logged.
TEST_F(ProbeWaitE2e, ASignalWhileAProbeWaitsEndsBrisalWithinASecond) {
    ASSERT_NO_FATAL_FAILURE(StartWatchingASilentWindow());
    const Clock::time_point signalled = Clock::now();
    ASSERT_EQ(kill(Brisal().Pid(), SIGTERM), 0);
    ASSERT_TRUE(Brisal().WaitForExit());
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - signalled).count();
    std::cout << "brisal ended " << took << " ms after the signal, in a probe of " << kSlowProbeMs << " ms\n";
    EXPECT_LT(took, 1000);
    EXPECT_EQ(Brisal().ExitStatus(), 0);
    EXPECT_EQ(LogEntries(), (std::vector<std::string>{StartEntry(), StopEntry()}));
    EXPECT_EQ(StoredSetting("ProcessName"), kSilentName);
    // Alive to take a close request, not just not reaped yet.
    std::uint32_t silentWindow = 0;
    std::istringstream(ReadText(SilentOutput())) >> silentWindow;
    Screen().RequestClose(silentWindow);
    ASSERT_TRUE(Silent().WaitForExit());
    EXPECT_EQ(Silent().ExitStatus(), 0);
}

// The question comes once the cycle has ended, not inside the probe (where it would hold the probe
// up for as long as it stays open).
TEST_F(ProbeWaitE2e, ACloseWhileAProbeWaitsIsAskedWhenTheCycleHasEnded) {
    ASSERT_NO_FATAL_FAILURE(StartWatchingASilentWindow());
    const std::int64_t probe = Probes().back();
    Screen().RequestClose(Window());
    const std::uint32_t box = WaitForBox(kConfirmCaption);
    const std::int64_t shownAt = NowMs();
    ASSERT_NE(box, 0u);
    EXPECT_GE(shownAt, probe + kSlowProbeMs - 100);
    // Closing the question's window answers No.
    Screen().RequestClose(box);
    ASSERT_TRUE(WaitFor([&] { return FindBox(kConfirmCaption) == 0 || !Brisal().Running(); }));
    EXPECT_TRUE(WindowAnswers()) << "brisal ended at No";
    EXPECT_EQ(LogEntries(), std::vector<std::string>{StartEntry()});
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
