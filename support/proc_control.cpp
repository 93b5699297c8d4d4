// Finding, signalling and waiting for processes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>

#include "support/error_codes.h"
#include "support/proc_stat_text.h"
#include "support/proc_util.h"

namespace {

const int terminate_wait_seconds = 10;

// Signals only real process ids: 0 and negative ids would address whole
// process groups, or every process the caller may signal.
void signal_each(const std::vector<int>& ids, int signal_number) {
    for (int id : ids) {
        if (id > 0) kill(id, signal_number);
    }
}

// A child that has neither ended nor been reaped; every other id (a
// grandchild, an unknown or reaped process) counts as gone.
bool any_child_running(const std::vector<int>& ids) {
    for (int id : ids) {
        int status;
        if (id > 0 && waitpid(id, &status, WNOHANG) == 0) return true;
    }
    return false;
}

}  // namespace

void list_descendants(int pid, std::vector<int>& ids) {
    ids.clear();
    PROC_TABLE table;
    procinfo_setup(table);
    // Depth first, parents before their children. An explicit stack keeps
    // the walk off the call stack, which is small on the timer thread.
    struct LEVEL {
        const PROC_RECORD* record;
        size_t next_child;
    };
    std::vector<LEVEL> stack;
    auto enter = [&](int id) {
        auto found = table.find(id);
        if (found == table.end() || found->second.visited) return;
        found->second.visited = true;
        stack.push_back({&found->second, 0});
    };
    enter(pid);
    while (!stack.empty()) {
        LEVEL& level = stack.back();
        if (level.next_child == level.record->children.size()) {
            stack.pop_back();
            continue;
        }
        int child = level.record->children[level.next_child++];
        ids.push_back(child);
        enter(child);
    }
}

void stop_or_continue_descendants(bool resume) {
    std::vector<int> ids;
    list_descendants(getpid(), ids);
    signal_each(ids, resume ? SIGCONT : SIGSTOP);
}

void terminate_descendants(int child_pid) {
    std::vector<int> ids;
    list_descendants(getpid(), ids);
    if (child_pid > 0) {
        kill(child_pid, SIGTERM);
        for (int i = 0; i < terminate_wait_seconds; i++) {
            if (!any_child_running(ids)) return;
            sleep_seconds(1);
        }
        signal_each(ids, SIGTERM);
        list_descendants(getpid(), ids);
    }
    signal_each(ids, SIGTERM);
}

int stop_or_continue_process(int pid, bool resume) {
    if (pid <= 0) {
        errno = ESRCH;
        return -1;
    }
    return kill(pid, resume ? SIGCONT : SIGSTOP);
}

int nice_for_priority(int priority_class) {
    struct PRIORITY_NICE {
        int priority_class;
        int nice;
    };
    static const PRIORITY_NICE table[] = {{1, 19}, {2, 10}, {4, -10}, {5, -16}};
    for (const PRIORITY_NICE& row : table) {
        if (row.priority_class == priority_class) return row.nice;
    }
    return 0;
}

bool process_alive(int pid) {
    if (pid <= 0) return false;
    return kill(pid, 0) == 0 || errno != ESRCH;
}

bool process_ended(int pid) {
    if (pid <= 0) return false;
    if (!process_alive(pid)) return true;
    char text[PROC_STAT_TEXT_SIZE];
    if (!read_stat_text(pid, text)) return !process_alive(pid);
    // The state follows the command's closing parenthesis.
    const char* paren = strrchr(text, ')');
    return paren && paren[1] == ' ' && paren[2] == 'Z';
}

int kill_process(int pid) {
    if (pid <= 0) return E_KILL_CALL;
    if (kill(pid, SIGKILL) == 0 || errno == ESRCH) return 0;
    return E_KILL_CALL;
}

int wait_exit_status(int pid) {
    int status = 0;
    pid_t result;
    do {
        result = waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    // -1 matches none of the exit, signal or stop forms of a status.
    return result < 0 ? -1 : status;
}
