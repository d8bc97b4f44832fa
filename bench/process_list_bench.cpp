// GetProcessList over a fake snapshot, beside a bare sort of the same entries with the same
// comparison: the time per entry must grow as log n, not as n, and the list should cost little
// more than its sort. Prints the ratio of the two at 10,000 entries.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fakes/fake_processes.h"
#include "ratio_reporter.h"
#include "util/filename.h"
#include "watch/process_list.h"

namespace brisal {
namespace {

constexpr std::int64_t kRatioEntries = 10'000;

// A snapshot of `count` processes in no useful order, one executable name in eight run twice.
void FillSnapshot(test::FakeProcessSystem& system, std::int64_t count) {
    std::uint32_t state = 12345;
    for (std::int64_t i = 0; i < count; ++i) {
        state = state * 1'103'515'245u + 12'345u;
        const std::uint32_t id = (state >> 8) % static_cast<std::uint32_t>(count * 7 / 8 + 1);
        test::FakeProcess process;
        process.exeFile = L"C:\\Program Files\\Vendor\\Process" + std::to_wstring(id) + L".exe";
        process.pid = static_cast<std::uint32_t>(4 * (i + 1));
        system.processes.push_back(process);
    }
}

void SetPerEntryCounter(benchmark::State& state) {
    state.SetComplexityN(state.range(0));
    // Seconds per snapshot entry.
    state.counters["per_entry"] =
        benchmark::Counter(static_cast<double>(state.range(0)),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_GetProcessList(benchmark::State& state) {
    test::VirtualTime time;
    test::FakeProcessSystem system(time);
    FillSnapshot(system, state.range(0));
    ProcessList list;
    for (auto _ : state) {
        GetProcessList(list, Duplicates::Accept, system);
        benchmark::DoNotOptimize(list.data());
    }
    SetPerEntryCounter(state);
}
BENCHMARK(BM_GetProcessList)->Arg(1'000)->Arg(kRatioEntries)->Unit(benchmark::kMillisecond)->Complexity();

// The entries as the list holds them before its sort (file names only, the walk reversed), sorted
// stably with the system's comparison; a fresh copy for each sort, not timed.
void BM_BareSort(benchmark::State& state) {
    test::VirtualTime time;
    test::FakeProcessSystem system(time);
    FillSnapshot(system, state.range(0));
    ProcessList walked;
    for (auto it = system.processes.rbegin(); it != system.processes.rend(); ++it) {
        walked.push_back({ExtractFileName(it->exeFile), it->pid});
    }
    const auto less = [&system](const ProcessListEntry& a, const ProcessListEntry& b) {
        return system.CompareNames(a.name, b.name) < kCstrEqual;
    };
    ProcessList list;
    for (auto _ : state) {
        state.PauseTiming();
        list = walked;
        state.ResumeTiming();
        std::stable_sort(list.begin(), list.end(), less);
        benchmark::DoNotOptimize(list.data());
    }
    SetPerEntryCounter(state);
}
BENCHMARK(BM_BareSort)->Arg(1'000)->Arg(kRatioEntries)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
}  // namespace brisal

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    brisal::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const std::string entries = std::to_string(brisal::kRatioEntries);
    reporter.PrintRatio(("GetProcessList / bare sort of the same entries at " + entries).c_str(),
                        "BM_GetProcessList/" + entries, "BM_BareSort/" + entries,
                        brisal::RatioReporter::Time::Processor, "at most 1.3");
    return reporter.Failed() ? 1 : 0;
}
