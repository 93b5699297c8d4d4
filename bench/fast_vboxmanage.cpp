// A VBoxManage for the poll-cost benchmark that answers the poll's state
// query at once and hands every other command to the stand-in.
//
// Environment:
//   KELP_FAST_REPLY     file whose text is printed for
//                       "showvminfo <vm> --machinereadable"; until it
//                       exists, that query goes to the stand-in as well
//   KELP_FAST_COUNT     file that gets one byte per run: "q" for a query
//                       answered here, "o" for any other run
//   KELP_FAST_CPU       file that gets, per query answered here, a line
//                       with the run's own CPU time in microseconds (finer
//                       than the clock ticks a parent can read in /proc)
//   KELP_FAST_DELEGATE  the stand-in, run with the same arguments
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_state_query(int argc, char** argv) {
    bool show = false, machine_readable = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "showvminfo") == 0) show = true;
        if (strcmp(argv[i], "--machinereadable") == 0) machine_readable = true;
    }
    return show && machine_readable;
}

void write_all(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, static_cast<size_t>(size));
        if (n <= 0) return;
        data += n;
        size -= n;
    }
}

// Copies the reply file to standard output; false when it does not exist.
bool answer(const char* reply_path) {
    int fd = open(reply_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[16384];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) write_all(STDOUT_FILENO, buffer, n);
    close(fd);
    return true;
}

void count_run(const char* kind) {
    const char* path = getenv("KELP_FAST_COUNT");
    if (!path) return;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    write_all(fd, kind, 1);
    close(fd);
}

void record_cpu() {
    const char* path = getenv("KELP_FAST_CPU");
    rusage usage;
    if (!path || getrusage(RUSAGE_SELF, &usage) != 0) return;
    long long micros = (static_cast<long long>(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000 +
                       usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    char line[32];
    int n = snprintf(line, sizeof line, "%lld\n", micros);
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    write_all(fd, line, n);
    close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    const char* reply = getenv("KELP_FAST_REPLY");
    if (reply && is_state_query(argc, argv) && answer(reply)) {
        count_run("q");
        record_cpu();
        return 0;
    }
    count_run("o");
    const char* standin = getenv("KELP_FAST_DELEGATE");
    if (!standin) {
        static const char message[] = "VBoxManage: error: KELP_FAST_DELEGATE is not set (0x80004005)\n";
        write_all(STDOUT_FILENO, message, sizeof message - 1);
        return 1;
    }
    execv(standin, argv);
    return 127;
}
