// Cost of kelpvisor's monitoring, measured from outside. kelpvisor runs a
// task under the client stand-in, against a VBoxManage (fast_vboxmanage)
// that hands bring-up to the stand-in and, once the VM runs, answers the
// state query "showvminfo --machinereadable" at once with the stand-in's
// reply. kelpvisor polls once a second and asks for the state only when it
// may have changed, or at its safety interval; in the steady state nothing
// changes. Over a window of state queries it measures, per second:
//   VBoxManage runs        every run of the tool, as runs per hour
//   own CPU                kelpvisor's user + system time, all threads
//   children's CPU         the tool runs it waited for, as the parent
//                          sees them (clock ticks of /proc) and as the
//                          answered queries count their own CPU time
//   floor                  children's CPU of one run of the state query's
//                          command line through the shell, started here
//                          once a second, the same VBoxManage: one state
//                          query a second, the least a poll asking every
//                          time could cost
//   the tool alone         the same, VBoxManage started without a shell
//   a minimal poller's CPU own CPU of minimal_poller, which only starts
//                          that tool once a second: what sleeping,
//                          starting a process and waiting cost here
//   ratio                  (own + children) / floor, and own / floor
// side by side for three tasks: the default interval on all cores, the
// same pinned to two cores (the first two it may use, as taskset -c 0,1),
// and an interval of 1 (one query a poll) for comparison. For the first also:
// peak RSS, own CPU from launch to the end of the first poll, and own CPU
// per second with 2000 extra sleeping processes on the host. The
// children's times come from /proc in clock ticks, so they are within
// 0.1 ms a second only over windows of 100 s and more. Takes about seven
// minutes.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/proc_util.h"

extern char** environ;

namespace {

// A window of the default interval spans four safety queries (two minutes),
// one of one query a poll 30 of them.
constexpr int WATCH_WINDOW_QUERIES = 4;
constexpr int EVERY_POLL_WINDOW_QUERIES = 30;
constexpr int CROWDED_WINDOW_QUERIES = 1;
// Seconds before a window: the fast replies start, a process-tree scan,
// the queries after the bring-up's own commands.
constexpr double SETTLE_SECONDS = 12;
// The longest wait for one state query: the default interval and then some.
constexpr double QUERY_LIMIT_SECONDS = 90;
constexpr int SLEEPING_PROCESSES = 2000;
constexpr double START_LIMIT_SECONDS = 300;

const std::string bin_dir = KELP_BIN_DIR;

std::string read_text(const std::string& path) {
    std::string text;
    if (FILE* f = fopen(path.c_str(), "rbe")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        fclose(f);
    }
    return text;
}

bool write_text(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wbe");
    if (!f) return false;
    bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && written;
}

bool wait_until(const std::function<bool()>& done, double limit_seconds) {
    double end = monotonic_seconds() + limit_seconds;
    while (!done()) {
        if (monotonic_seconds() > end) return false;
        timespec step = {0, 5 * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
    return true;
}

// User + system seconds of a process (all its threads), to the nanosecond.
double own_cpu_seconds(pid_t pid) {
    clockid_t clock;
    timespec t;
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0) return -1;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// User + system seconds of the children a process has waited for, in the
// clock ticks of /proc (fields 16 and 17 of its stat line).
double children_cpu_seconds(pid_t pid) {
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    unsigned long long user = 0, system = 0;
    // Fields 3 to 15 follow the command's closing parenthesis.
    if (paren == std::string::npos ||
        sscanf(stat.c_str() + paren + 1, " %*c%*d%*d%*d%*d%*d%*u%*u%*u%*u%*u%*u%*u%llu%llu", &user, &system) != 2) {
        return -1;
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double peak_rss_mib(pid_t pid) {
    std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : atof(status.c_str() + at + 6) / 1024.0;
}

int host_processes() {
    int n = 0;
    if (DIR* dir = opendir("/proc")) {
        while (dirent* entry = readdir(dir)) n += entry->d_name[0] >= '0' && entry->d_name[0] <= '9';
        closedir(dir);
    }
    return n;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    return pointers;
}

// Runs argv with envp, standard input from /dev/null and both outputs into
// the returned text (or into `out_path` when one is given, without waiting).
pid_t spawn(std::vector<std::string> argv_texts, std::vector<std::string> env_texts, int& output_fd,
            const std::string& out_path = "", int input_fd = -1) {
    std::vector<char*> argv = c_strings(argv_texts), envp = c_strings(env_texts);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (input_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, input_fd, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (out_path.empty()) {
        if (pipe2(fds, O_CLOEXEC) != 0) return -1;
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (fds[1] >= 0) close(fds[1]);
    output_fd = fds[0];
    return pid;
}

// Runs a command to its end; its output.
std::string run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int fd;
    pid_t pid = spawn(argv, env, fd);
    std::string output;
    if (pid < 0) return output;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
    close(fd);
    waitpid(pid, nullptr, 0);
    return output;
}

// A task under the client stand-in, in a temporary directory that holds
// the slot, HOME, VirtualBox's home and the fast tool's files.
class TASK {
public:
    ~TASK() { stop(); }

    // `interval` is the job's state_query_interval; 0 leaves it out.
    std::string start(int interval) {
        char pattern[] = "/tmp/kelp_poll_cost_XXXXXX";
        if (!mkdtemp(pattern)) return "no temporary directory";
        base_ = pattern;
        slot_ = base_ + "/slot";
        mkdir(slot_.c_str(), 0755);
        mkdir((base_ + "/home").c_str(), 0755);
        std::string job =
            "<vbox_job>\n<os_name>Linux26_64</os_name>\n<memory_size_mb>256</memory_size_mb>\n"
            "<enable_shared_directory/>\n<completion_trigger_file>done</completion_trigger_file>\n"
            "<temporary_exit_trigger_file>later</temporary_exit_trigger_file>\n"
            "<heartbeat_filename>hb</heartbeat_filename>\n" +
            (interval ? "<state_query_interval>" + std::to_string(interval) + "</state_query_interval>\n" : "") +
            "</vbox_job>\n";
        std::string image = slot_ + "/vm_image.vdi";
        if (!write_text(slot_ + "/vbox_job.xml", job) ||
            !write_text(image, "#guest-script\nheartbeat hb 30\n") ||
            !write_text(base_ + "/scenario.txt", "vm_lifetime = 3600\n")) {
            return "cannot write the task's files";
        }
        // A fixed random checkpoint offset (seeded from the image's time).
        utimbuf epoch = {0, 0};
        utime(image.c_str(), &epoch);

        const char* path = getenv("PATH");
        env_ = {"PATH=" + bin_dir + "/fast-vboxmanage:" + (path ? path : "/usr/bin:/bin"),
                "HOME=" + base_ + "/home",
                "VBOX_USER_HOME=" + base_ + "/vbox",
                "KELP_VBOX_SCENARIO=" + base_ + "/scenario.txt",
                "KELP_FAST_REPLY=" + reply_path(),
                "KELP_FAST_COUNT=" + base_ + "/queries",
                "KELP_FAST_CPU=" + base_ + "/query_cpu",
                "KELP_FAST_DELEGATE=" + bin_dir + "/vbox-standin/VBoxManage"};
        floor_env_ = env_;
        for (std::string& variable : floor_env_) {
            if (variable.rfind("KELP_FAST_COUNT=", 0) == 0 || variable.rfind("KELP_FAST_CPU=", 0) == 0) {
                variable += ".floor";
            }
        }
        int input[2];
        if (pipe2(input, O_CLOEXEC) != 0) return "no pipe";
        int unused;
        client_ = spawn({bin_dir + "/velix-client", "--slot", slot_, "--p-features", "sse2 vmx",
                         "--checkpoint-period", "86400", "--timeout", "3600", "--", bin_dir + "/kelpvisor"},
                        env_, unused, base_ + "/client.out", input[0]);
        close(input[0]);
        client_input_ = input[1];
        if (client_ < 0) return "cannot start " + bin_dir + "/velix-client";
        if (!wait_until([&] { return (kelpvisor_ = kelpvisor_pid()) > 0; }, START_LIMIT_SECONDS)) {
            return "kelpvisor did not start";
        }
        return "";
    }

    // Waits for the end of the first poll (its preference lines).
    bool wait_first_poll() {
        return wait_until(
            [&] { return read_text(slot_ + "/stderr.txt").find("Setting checkpoint interval") != std::string::npos; },
            START_LIMIT_SECONDS);
    }

    // From now on the poll's state query is answered at once, with the
    // stand-in's own reply for the running VM.
    std::string answer_fast() {
        std::string standin = bin_dir + "/vbox-standin/VBoxManage";
        std::string vms = run({standin, "-q", "list", "vms"}, env_);
        size_t open = vms.find('"'), close = vms.find('"', open + 1);
        if (open == std::string::npos || close == std::string::npos) return "no VM registered: " + vms;
        vm_name_ = vms.substr(open + 1, close - open - 1);
        std::string reply = run({standin, "-q", "showvminfo", vm_name_, "--machinereadable"}, env_);
        if (reply.find("VMState=\"running\"") == std::string::npos) return "the VM is not running: " + reply;
        if (!write_text(reply_path() + ".new", reply) ||
            rename((reply_path() + ".new").c_str(), reply_path().c_str()) != 0) {
            return "cannot write the reply";
        }
        return "";
    }

    // Runs of the fast tool so far, and the state queries it answered.
    long runs() const { return static_cast<long>(read_text(base_ + "/queries").size()); }
    long queries() const {
        std::string counts = read_text(base_ + "/queries");
        return static_cast<long>(std::count(counts.begin(), counts.end(), 'q'));
    }
    // Own CPU seconds of the queries answered so far, by their account.
    double query_cpu_seconds() const {
        std::string lines = read_text(base_ + "/query_cpu");
        double micros = 0;
        const char* at = lines.c_str();
        char* end;
        for (double value = strtod(at, &end); end != at; value = strtod(at = end, &end)) micros += value;
        return micros / 1e6;
    }
    bool wait_queries(long count) {
        return wait_until([&] { return queries() >= count; },
                          QUERY_LIMIT_SECONDS * static_cast<double>(count - queries() + 1));
    }

    std::vector<std::string> env_;
    // The same, but the fast tool counts these runs apart from kelpvisor's.
    std::vector<std::string> floor_env_;
    std::string vm_name_;
    pid_t kelpvisor_ = -1;

    void stop() {
        if (base_.empty()) return;
        if (client_ > 0) {
            kill(client_, SIGKILL);
            waitpid(client_, nullptr, 0);
        }
        if (client_input_ >= 0) close(client_input_);
        // kelpvisor leads a process group with its tool runs; the VM
        // processes end when VirtualBox's home disappears.
        if (kelpvisor_ > 0) kill(-kelpvisor_, SIGKILL);
        std::error_code ignored;
        std::filesystem::remove_all(base_, ignored);
        base_.clear();
    }

private:
    std::string reply_path() const { return base_ + "/reply.txt"; }

    pid_t kelpvisor_pid() const {
        std::string record = read_text(slot_ + "/velix_client/record.jsonl");
        size_t at = record.find("\"event\":\"run_start\"");
        if (at == std::string::npos) return -1;
        size_t pid = record.find("\"pid\":", at);
        return pid == std::string::npos ? -1 : atoi(record.c_str() + pid + 6);
    }

    std::string base_;
    std::string slot_;
    pid_t client_ = -1;
    int client_input_ = -1;
};

// Figures per second of a window.
struct WINDOW {
    double runs_per_hour = 0;  // every VBoxManage run
    double own = 0;
    double children = 0;        // clock ticks of /proc
    double queries_own = 0;     // the answered queries' own account
    double floor = 0;           // one state query's command line through the shell
    double tool_alone = 0;      // the same VBoxManage run without a shell
    double minimal_poller = 0;  // its own CPU (minimal_poller)
    double ratio() const { return (own + queries_own) / floor; }
};

double children_seconds_here() {
    rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Children's CPU of one run of `argv`, started here.
double run_seconds(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    double before = children_seconds_here();
    run(argv, env);
    return children_seconds_here() - before;
}

// Waits until the fast tool has answered state query `query`, and a
// moment longer, so that kelpvisor has waited for that run.
bool after_query(TASK& task, long query) {
    if (!task.wait_queries(query)) return false;
    timespec moment = {0, 300 * 1000 * 1000};
    nanosleep(&moment, nullptr);
    return true;
}

// Figures per second over `queries` state queries, from just after one
// query to just after the one `queries` later. With `floors`, the floor and
// the tool alone are measured side by side: one run of each every second,
// a third and two thirds of the way, so that they meet the machine as a
// poll's runs would (a run every second costs more than runs back to
// back, whose caches stay warm); and so is minimal_poller, which starts
// the tool alone once a second and does nothing else.
bool measure_window(TASK& task, int queries, bool floors, WINDOW& window) {
    std::string command = "VBoxManage -q showvminfo \"" + task.vm_name_ + "\" --machinereadable 2>&1";
    std::vector<std::string> shell = {"/bin/sh", "-c", command};
    std::vector<std::string> alone = {bin_dir + "/fast-vboxmanage/VBoxManage", "-q", "showvminfo", task.vm_name_,
                                      "--machinereadable"};
    pid_t minimal = -1;
    if (floors) {
        std::vector<std::string> poller = alone;
        poller.insert(poller.begin(), bin_dir + "/minimal_poller");
        int unused;
        minimal = spawn(poller, task.floor_env_, unused, "/dev/null");
    }
    long start = task.queries() + 1;
    bool polled = after_query(task, start);
    double own = own_cpu_seconds(task.kelpvisor_), children = children_cpu_seconds(task.kelpvisor_);
    double minimal_own = minimal > 0 ? own_cpu_seconds(minimal) : 0, began = monotonic_seconds();
    long runs = task.runs();
    double queries_cpu = task.query_cpu_seconds();
    double floor = 0, tool_alone = 0;
    int floor_runs = 0;
    double limit = began + QUERY_LIMIT_SECONDS * queries;
    while (polled && task.queries() < start + queries) {
        if (monotonic_seconds() > limit) polled = false;
        if (!floors) {
            timespec step = {0, 50 * 1000 * 1000};
            nanosleep(&step, nullptr);
            continue;
        }
        timespec third = {0, 330 * 1000 * 1000};
        nanosleep(&third, nullptr);
        floor += run_seconds(shell, task.floor_env_);
        nanosleep(&third, nullptr);
        tool_alone += run_seconds(alone, task.floor_env_);
        nanosleep(&third, nullptr);
        floor_runs++;
    }
    polled = polled && after_query(task, start + queries);
    double seconds = monotonic_seconds() - began;
    window.runs_per_hour = static_cast<double>(task.runs() - runs) * 3600 / seconds;
    window.own = (own_cpu_seconds(task.kelpvisor_) - own) / seconds;
    window.children = (children_cpu_seconds(task.kelpvisor_) - children) / seconds;
    window.queries_own = (task.query_cpu_seconds() - queries_cpu) / seconds;
    if (floor_runs > 0) {
        window.floor = floor / floor_runs;
        window.tool_alone = tool_alone / floor_runs;
    }
    if (minimal > 0) {
        window.minimal_poller = (own_cpu_seconds(minimal) - minimal_own) / (monotonic_seconds() - began);
        kill(minimal, SIGKILL);
        waitpid(minimal, nullptr, 0);
    }
    return polled;
}

// Runs the calling process, and so everything it starts from now on, on
// the first `cores` of the cores it was started on (0: on all of those
// again, so that a run under taskset keeps to its cores).
void use_cores(int cores) {
    static cpu_set_t started_on;
    static bool known = sched_getaffinity(0, sizeof started_on, &started_on) == 0;
    if (!known) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && (cores == 0 || taken < cores); cpu++) {
        if (!CPU_ISSET(cpu, &started_on)) continue;
        CPU_SET(cpu, &set);
        taken++;
    }
    sched_setaffinity(0, sizeof set, &set);
}

// A task started and brought to its steady state.
std::string start_task(TASK& task, int interval, double* startup) {
    std::string problem = task.start(interval);
    if (problem.empty() && !task.wait_first_poll()) problem = "kelpvisor did not reach its first poll";
    if (problem.empty() && startup) *startup = own_cpu_seconds(task.kelpvisor_);
    if (problem.empty()) problem = task.answer_fast();
    if (problem.empty()) {
        timespec settle = {static_cast<time_t>(SETTLE_SECONDS), 0};
        nanosleep(&settle, nullptr);
    }
    return problem;
}

// Processes that sleep until they are killed (or this program ends).
class SLEEPERS {
public:
    explicit SLEEPERS(int count) {
        for (int i = 0; i < count; i++) {
            pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (;;) pause();
            }
            if (pid < 0) break;
            pids_.push_back(pid);
        }
    }
    ~SLEEPERS() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    size_t size() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

void BM_PollCost(benchmark::State& state) {
    for (auto _ : state) {
        WINDOW watch, two_cores, every_poll, crowded;
        double startup = 0, rss = 0;
        int processes = 0, crowded_processes = 0;
        std::string problem;
        {
            TASK task;
            problem = start_task(task, 0, &startup);
            if (problem.empty() && !measure_window(task, WATCH_WINDOW_QUERIES, true, watch)) problem = "no queries";
            processes = host_processes();
            rss = problem.empty() ? peak_rss_mib(task.kelpvisor_) : 0;
            if (problem.empty()) {
                SLEEPERS sleepers(SLEEPING_PROCESSES);
                crowded_processes = host_processes();
                if (!measure_window(task, CROWDED_WINDOW_QUERIES, false, crowded)) problem = "no queries";
            }
        }
        if (problem.empty()) {
            use_cores(2);
            TASK task;
            problem = start_task(task, 0, nullptr);
            if (problem.empty() && !measure_window(task, WATCH_WINDOW_QUERIES, true, two_cores)) {
                problem = "no queries on two cores";
            }
            task.stop();
            use_cores(0);
        }
        if (problem.empty()) {
            TASK task;
            problem = start_task(task, 1, nullptr);
            if (problem.empty() && !measure_window(task, EVERY_POLL_WINDOW_QUERIES, true, every_poll)) {
                problem = "no queries with one a poll";
            }
        }
        if (!problem.empty()) {
            state.SkipWithError(problem.c_str());
            return;
        }
        state.counters["runs_per_hour"] = watch.runs_per_hour;
        state.counters["own_ms_per_s"] = watch.own * 1e3;
        state.counters["children_ms_per_s"] = watch.children * 1e3;
        state.counters["floor_ms"] = watch.floor * 1e3;
        state.counters["ratio"] = watch.ratio();
        state.counters["runs_per_hour_2cores"] = two_cores.runs_per_hour;
        state.counters["own_ms_per_s_2cores"] = two_cores.own * 1e3;
        state.counters["ratio_2cores"] = two_cores.ratio();
        state.counters["peak_rss_MiB"] = rss;
        state.counters["startup_ms"] = startup * 1e3;
        state.counters["own_ms_per_s_crowded"] = crowded.own * 1e3;
        const WINDOW* windows[] = {&watch, &two_cores, &every_poll};
        struct ROW {
            const char* name;
            double WINDOW::*figure;
            double scale;
            const char* format;
        } rows[] = {
            {"VBoxManage runs per hour", &WINDOW::runs_per_hour, 1, " %12.0f"},
            {"own CPU per second, ms", &WINDOW::own, 1e3, " %12.3f"},
            {"children's CPU per s, ms", &WINDOW::children, 1e3, " %12.3f"},
            {"  by the queries' account", &WINDOW::queries_own, 1e3, " %12.3f"},
            {"floor (one sh -c query), ms", &WINDOW::floor, 1e3, " %12.3f"},
            {"the tool alone, ms", &WINDOW::tool_alone, 1e3, " %12.3f"},
            {"minimal poller per s, ms", &WINDOW::minimal_poller, 1e3, " %12.3f"},
        };
        printf("kelpvisor's monitoring (%d host processes)   interval 30    on 2 cores  one a poll\n", processes);
        for (const ROW& row : rows) {
            printf("  %-30s", row.name);
            for (const WINDOW* w : windows) printf(row.format, w->*row.figure * row.scale);
            printf("\n");
        }
        printf("  %-30s", "(own + children) / floor [1]");
        for (const WINDOW* w : windows) printf(" %12.3f", w->ratio());
        printf("\n  %-30s", "own / floor");
        for (const WINDOW* w : windows) printf(" %12.3f", w->own / w->floor);
        printf("\n  [1] children by the queries' account; by /proc's ticks:");
        for (const WINDOW* w : windows) printf(" %.3f", (w->own + w->children) / w->floor);
        printf("\n  peak resident memory           %8.2f MiB\n"
               "  own CPU to the first poll      %8.1f ms\n"
               "  own CPU per second, %d host processes %8.3f ms\n",
               rss, startup * 1e3, crowded_processes, crowded.own * 1e3);
    }
}
BENCHMARK(BM_PollCost)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
