// GetProcessList over a fake snapshot: the time per entry must grow as log n, not as n.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "fakes/fake_processes.h"
#include "watch/process_list.h"

namespace brisal {
namespace {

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

void BM_GetProcessList(benchmark::State& state) {
    test::VirtualTime time;
    test::FakeProcessSystem system(time);
    FillSnapshot(system, state.range(0));
    ProcessList list;
    for (auto _ : state) {
        GetProcessList(list, Duplicates::Accept, system);
        benchmark::DoNotOptimize(list.data());
    }
    state.SetComplexityN(state.range(0));
    // Seconds per snapshot entry.
    state.counters["per_entry"] =
        benchmark::Counter(static_cast<double>(state.range(0)),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GetProcessList)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
}  // namespace brisal

BENCHMARK_MAIN();
