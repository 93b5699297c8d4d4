// MD5 throughput over inputs from one block to a megabyte.
#include <benchmark/benchmark.h>

#include <string>

#include "support/md5.h"

namespace {

void BM_Md5Hex(benchmark::State& state) {
    const std::string input(static_cast<size_t>(state.range(0)), 'x');
    char out[33];
    for (auto _ : state) {
        md5_hex(input.data(), input.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Md5Hex)->Arg(64)->Arg(4096)->Arg(1 << 20);

}  // namespace
