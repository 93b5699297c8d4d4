// Cost of one CPU-time measurement of a process tree: the walk from the
// root reads the stat and children files of the tree only; the scan reads
// the stat file of every process of this machine.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "support/proc_util.h"

namespace {

void BM_CpuTimeOfProcessTree(benchmark::State& state) {
    const int self = getpid();
    for (auto _ : state) benchmark::DoNotOptimize(cpu_time_of_process_tree(self));
}
BENCHMARK(BM_CpuTimeOfProcessTree)->Unit(benchmark::kMillisecond);

void BM_CpuTimeOfProcessTreeScan(benchmark::State& state) {
    const int self = getpid();
    for (auto _ : state) benchmark::DoNotOptimize(cpu_time_of_process_tree_scan(self));
}
BENCHMARK(BM_CpuTimeOfProcessTreeScan)->Unit(benchmark::kMillisecond);

void BM_ProcinfoSetup(benchmark::State& state) {
    size_t processes = 0;
    for (auto _ : state) {
        PROC_TABLE table;
        procinfo_setup(table);
        processes = table.size();
        benchmark::DoNotOptimize(table);
    }
    state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_ProcinfoSetup)->Unit(benchmark::kMillisecond);

}  // namespace
