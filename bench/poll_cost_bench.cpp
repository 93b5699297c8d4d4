// Cost of kelpvisor's monitoring poll, measured from outside. kelpvisor runs
// a task under the client stand-in, against a VBoxManage (fast_vboxmanage)
// that hands bring-up to the stand-in and, once the VM runs, answers the
// poll's "showvminfo --machinereadable" at once with the stand-in's reply.
// Over a steady-state window of polls it measures:
//   own CPU per poll       kelpvisor's user + system time, all threads
//   children's CPU / poll  the tool runs it waited for (sh and VBoxManage)
//   floor                  children's CPU of one run of the poll's command
//                          line through the shell, started here between
//                          kelpvisor's polls, the same VBoxManage
//   the tool alone         the same, VBoxManage started without a shell
//   a minimal poller's CPU own CPU per poll of minimal_poller, which only
//                          starts that tool once a second: what sleeping,
//                          starting a process and waiting cost here
//   ratio                  (own + children) / floor, and own / floor
//   peak RSS               kelpvisor's peak resident memory
//   start-up CPU           own CPU from launch to the end of the first poll
//   own CPU per poll again with 2000 extra sleeping processes on the host.
// The children's times come from /proc in clock ticks; over the window's
// 100 polls that is within 0.1 ms per poll. Takes about three minutes.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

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

constexpr int WINDOW_POLLS = 100;
constexpr int CROWDED_WINDOW_POLLS = 30;
// Polls before a window: the fast replies start, a process-tree scan.
constexpr int SETTLE_POLLS = 12;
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

    std::string start() {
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
            "<heartbeat_filename>hb</heartbeat_filename>\n</vbox_job>\n";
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
                "KELP_FAST_DELEGATE=" + bin_dir + "/vbox-standin/VBoxManage"};
        floor_env_ = env_;
        for (std::string& variable : floor_env_) {
            if (variable.rfind("KELP_FAST_COUNT=", 0) == 0) variable += ".floor";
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

    // State queries answered by the fast tool so far.
    long queries() const {
        struct stat info;
        return stat((base_ + "/queries").c_str(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
    }
    bool wait_queries(long count) {
        return wait_until([&] { return queries() >= count; }, 2.0 * static_cast<double>(count - queries()) + 30);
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

struct WINDOW {
    double own_per_poll = 0;
    double children_per_poll = 0;
    double floor = 0;       // the poll's command line through the shell
    double tool_alone = 0;  // the same VBoxManage run without a shell
    double minimal_poller = 0;  // its own CPU per poll (minimal_poller)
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

// CPU per poll over `polls` polls, from just after one poll's state query
// to just after the one `polls` later. With `floors`, the floor and the
// tool alone are measured side by side: one run of each between every two
// polls, a third and two thirds of the way, so that they meet the machine
// as kelpvisor's runs do (a run every second costs more than runs back to
// back, whose caches stay warm); and so is minimal_poller, which starts the
// tool alone once a second and does nothing else.
bool measure_window(TASK& task, int polls, bool floors, WINDOW& window) {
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
    bool polled = task.wait_queries(start);
    double own = own_cpu_seconds(task.kelpvisor_), children = children_cpu_seconds(task.kelpvisor_);
    double minimal_own = minimal > 0 ? own_cpu_seconds(minimal) : 0, began = monotonic_seconds();
    double floor = 0, tool_alone = 0;
    for (long query = start + 1; polled && query <= start + polls; query++) {
        if (floors) {
            timespec third = {0, 330 * 1000 * 1000};
            nanosleep(&third, nullptr);
            floor += run_seconds(shell, task.floor_env_);
            nanosleep(&third, nullptr);
            tool_alone += run_seconds(alone, task.floor_env_);
        }
        polled = task.wait_queries(query);
    }
    window.own_per_poll = (own_cpu_seconds(task.kelpvisor_) - own) / polls;
    window.children_per_poll = (children_cpu_seconds(task.kelpvisor_) - children) / polls;
    window.floor = floor / polls;
    window.tool_alone = tool_alone / polls;
    if (minimal > 0) {
        // One poll a second, on its own schedule.
        window.minimal_poller = (own_cpu_seconds(minimal) - minimal_own) / (monotonic_seconds() - began);
        kill(minimal, SIGKILL);
        waitpid(minimal, nullptr, 0);
    }
    return polled;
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
        TASK task;
        std::string problem = task.start();
        if (problem.empty() && !task.wait_first_poll()) problem = "kelpvisor did not reach its first poll";
        double startup = problem.empty() ? own_cpu_seconds(task.kelpvisor_) : 0;
        if (problem.empty()) problem = task.answer_fast();
        if (problem.empty() && !task.wait_queries(SETTLE_POLLS)) problem = "polls stopped";
        WINDOW plain, crowded;
        if (problem.empty() && !measure_window(task, WINDOW_POLLS, true, plain)) problem = "polls stopped";
        int processes = host_processes();
        double rss = problem.empty() ? peak_rss_mib(task.kelpvisor_) : 0;
        int crowded_processes = 0;
        if (problem.empty()) {
            SLEEPERS sleepers(SLEEPING_PROCESSES);
            crowded_processes = host_processes();
            if (!task.wait_queries(task.queries() + SETTLE_POLLS) ||
                !measure_window(task, CROWDED_WINDOW_POLLS, false, crowded)) {
                problem = "polls stopped";
            }
        }
        task.stop();
        if (!problem.empty()) {
            state.SkipWithError(problem.c_str());
            return;
        }
        double floor = plain.floor;
        double ratio = (plain.own_per_poll + plain.children_per_poll) / floor;
        state.counters["own_ms"] = plain.own_per_poll * 1e3;
        state.counters["children_ms"] = plain.children_per_poll * 1e3;
        state.counters["floor_ms"] = floor * 1e3;
        state.counters["tool_alone_ms"] = plain.tool_alone * 1e3;
        state.counters["minimal_poller_ms"] = plain.minimal_poller * 1e3;
        state.counters["own_per_minimal"] = plain.own_per_poll / plain.minimal_poller;
        state.counters["own_per_floor"] = plain.own_per_poll / floor;
        state.counters["ratio"] = ratio;
        state.counters["peak_rss_MiB"] = rss;
        state.counters["startup_ms"] = startup * 1e3;
        state.counters["own_ms_crowded"] = crowded.own_per_poll * 1e3;
        printf("kelpvisor's poll, %d polls (%d host processes), %d with %d host processes:\n"
               "  own CPU per poll            %8.3f ms\n"
               "  children's CPU per poll     %8.3f ms\n"
               "  floor (one state query)     %8.3f ms\n"
               "  the tool alone, no shell    %8.3f ms\n"
               "  a minimal poller's own CPU  %8.3f ms\n"
               "  (own + children) / floor    %8.3f\n"
               "  own / floor                 %8.3f\n"
               "  own / minimal poller's      %8.3f\n"
               "  peak resident memory        %8.2f MiB\n"
               "  own CPU to the first poll   %8.1f ms\n"
               "  own CPU per poll, crowded   %8.3f ms\n",
               WINDOW_POLLS, processes, CROWDED_WINDOW_POLLS, crowded_processes, plain.own_per_poll * 1e3,
               plain.children_per_poll * 1e3, floor * 1e3, plain.tool_alone * 1e3, plain.minimal_poller * 1e3,
               ratio, plain.own_per_poll / floor, plain.own_per_poll / plain.minimal_poller, rss, startup * 1e3,
               crowded.own_per_poll * 1e3);
    }
}
BENCHMARK(BM_PollCost)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
