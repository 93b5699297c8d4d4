// The log report over 10,000 returned logs of 200 KiB each, read from
// files with 1 and 2 threads (the table is due in under 30 s on 2 cores),
// and the pieces: one log read into its tasks, one gzip log unpacked.
// Each log is one task of many runs, put together from the logs the exit
// rows' end-to-end tests kept: temporary exits, each restarting the same
// VM, then a finish. 50 distinct logs are linked 200 times each, so that
// the set needs 10 MiB of disk and not 2 GiB.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/log-report/gunzip.h"
#include "tools/log-report/log_files.h"
#include "tools/log-report/log_reader.h"
#include "tools/log-report/summary.h"

namespace {

constexpr size_t LOG_SIZE = 200 * 1024;
constexpr int DISTINCT = 50;
constexpr int LOG_COUNT = 10000;

const std::string fixtures = KELP_SOURCE_DIR "/tests/tools/log-report/fixtures/exit-rows/";

std::string read_all(const std::string& path) {
    std::string text;
    if (load_log(path, text) != FILE_STATE::read) abort();
    return text;
}

// Log number `n`: runs that end in temporary exits, in an order that
// depends on `n`, then a finish; cut to LOG_SIZE.
std::string make_log(int n) {
    static const char* const temporary[] = {"Row18Quit", "Row22TemporaryExitWithNotice", "Row27PauseRefused",
                                            "Row17VirtualBoxUnreachable", "Row13HardwareAccelerationInUse",
                                            "Row28SnapshotFailed", "Row14HostOutOfMemoryAtStart"};
    static const char* const finish[] = {"Row29JobDurationReached", "Row21CompletionStatusOnly", "Row19Abort",
                                         "Row24Crash", "Row11HardwareAccelerationDisabled"};
    std::string finish_log = read_all(fixtures + finish[n % 5] + "/stderr.txt");
    std::string text;
    for (int i = 0; text.size() + finish_log.size() < LOG_SIZE; ++i) {
        text += read_all(fixtures + temporary[(n + i * 3) % 7] + "/stderr.txt");
    }
    text += finish_log;
    text.resize(LOG_SIZE, '\n');
    return text;
}

struct LOG_SET {
    std::string dir;
    std::vector<std::string> distinct;  // the files the links point to
    LOG_SET() {
        char pattern[] = "/tmp/kelp-log-bench-XXXXXX";
        if (!mkdtemp(pattern)) abort();
        dir = pattern;
        mkdir((dir + "/logs").c_str(), 0755);
        for (int i = 0; i < DISTINCT; ++i) {
            distinct.push_back(dir + "/log" + std::to_string(i));
            std::string text = make_log(i);
            FILE* f = fopen(distinct.back().c_str(), "wb");
            if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) abort();
        }
        for (int i = 0; i < LOG_COUNT; ++i) {
            char name[64];
            snprintf(name, sizeof name, "/logs/%05d_stderr.txt", i);
            if (link(distinct[i % DISTINCT].c_str(), (dir + name).c_str()) != 0) abort();
        }
    }
    ~LOG_SET() {
        std::string command = "rm -rf '" + dir + "'";
        if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
};

const LOG_SET& log_set() {
    static LOG_SET set;
    return set;
}

void BM_TableOf10000Logs(benchmark::State& state) {
    const LOG_SET& set = log_set();
    unsigned threads = static_cast<unsigned>(state.range(0));
    long runs = 0;
    for (auto _ : state) {
        LOGS logs = read_logs(find_log_files({set.dir + "/logs"}), threads);
        SUMMARY s = summarize(logs.tasks, logs.files, logs.unreadable, logs.damaged);
        if (s.files != LOG_COUNT) state.SkipWithError("not every log was found");
        runs = s.runs;
        benchmark::DoNotOptimize(s);
    }
    state.counters["logs"] = LOG_COUNT;
    state.counters["runs"] = static_cast<double>(runs);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * LOG_COUNT * static_cast<int64_t>(LOG_SIZE));
}
BENCHMARK(BM_TableOf10000Logs)->Arg(1)->Arg(2)->Iterations(2)->UseRealTime()->Unit(benchmark::kSecond);

void BM_ReadOneLog(benchmark::State& state) {
    std::string text = read_all(log_set().distinct[0]);
    for (auto _ : state) benchmark::DoNotOptimize(read_task_logs(text, "stderr.txt"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadOneLog)->Unit(benchmark::kMillisecond);

void BM_GunzipOneLog(benchmark::State& state) {
    std::string packed;
    if (FILE* gzip = popen(("gzip -6 -n -c '" + log_set().distinct[1] + "'").c_str(), "r")) {
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, gzip)) > 0) packed.append(buffer, n);
        pclose(gzip);
    }
    if (!is_gzip(packed)) {
        state.SkipWithError("gzip did not run");
        return;
    }
    for (auto _ : state) {
        std::string out;
        benchmark::DoNotOptimize(gunzip(packed, out, LOG_SIZE * 2));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(LOG_SIZE));
}
BENCHMARK(BM_GunzipOneLog)->Unit(benchmark::kMillisecond);

}  // namespace
