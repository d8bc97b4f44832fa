// What a hang record adds between the 15th unanswered probe and the termination's entry, for a
// frozen zenity on a virtual screen of its own: the span with records on (the record, its entry,
// the folder's bound) and with them off. Prints the figures.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "probe/process_system.h"
#include "programs_linux.h"
#include "ratio_reporter.h"
#include "record/hang_record.h"
#include "util/error_text.h"
#include "util/strings.h"

namespace brisal {
namespace {

namespace fs = std::filesystem;

// zenity shown on a screen of its own, then stopped by a signal as a hung program stands.
class FrozenZenity {
  public:
    FrozenZenity() {
        setenv("GDK_BACKEND", "x11", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        program_ = test::Child("/usr/bin/zenity", {"--info", "--text=Brisal's benchmark"}, test::Child::kQuiet);
        const std::vector<std::uint32_t> pid{static_cast<std::uint32_t>(program_.Pid())};
        const auto deadline = std::chrono::steady_clock::now() + test::kWaitLimit;
        bool shown = false;
        while (!(shown = SystemProcesses().FindProcessWindows(pid).front() != 0) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!screen_.Ready() || !shown || kill(program_.Pid(), SIGSTOP) != 0) {
            std::fprintf(stderr, "No frozen zenity: %s\n", screen_.Error().c_str());
            return;
        }
        // Its threads have all stopped once the kernel says so of the main one.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pid_ = static_cast<std::uint32_t>(program_.Pid());
    }
    std::uint32_t Pid() const { return pid_; }

  private:
    test::VirtualScreen screen_;
    test::Child program_;
    std::uint32_t pid_ = 0;
};

std::unique_ptr<FrozenZenity> zenity;

// From the 15th probe to the termination's entry, as the cycle runs it: with records on, the record
// and its entry come first.
void FifteenthProbeToTerminationEntry(benchmark::State& state) {
    if (zenity == nullptr || zenity->Pid() == 0) {
        state.SkipWithError("no frozen zenity");
        return;
    }
    const bool recording = state.range(0) != 0;
    const fs::path folder = fs::temp_directory_path() / ("brisal-bench-dumps-" + std::to_string(getpid()));
    const std::uint32_t pid = zenity->Pid();
    std::vector<std::wstring> entries;
    const AddToLogFunction add = [&](std::wstring_view message, LogContext) { entries.emplace_back(message); };
    HangRecords records(SystemHangRecords(), FromUtf8(folder.string()), SystemClock(), SystemMessages());
    for (auto _ : state) {
        entries.clear();
        ActionLog log(add);
        if (recording) {
            records.Record(log, pid, L"zenity", 0, [] { return false; });
        }
        log.Add(std::to_wstring(pid) + L" has stopped responding, terminating process.");
        if (recording && entries.front().find(L" written to ") == std::wstring::npos) {
            state.SkipWithError(ToUtf8(entries.front()).c_str());
            break;
        }
        // Records of one process in one second have one name: each run starts with none.
        state.PauseTiming();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        state.ResumeTiming();
    }
    fs::remove_all(folder);
}

BENCHMARK(FifteenthProbeToTerminationEntry)
    ->ArgName("record")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brisal

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    brisal::zenity = std::make_unique<brisal::FrozenZenity>();
    brisal::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    brisal::zenity.reset();
    benchmark::Shutdown();
    return reporter.Failed() ? 1 : 0;
}
