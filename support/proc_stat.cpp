// Reading the per-process stat files of /proc: plain system calls and a
// hand-written parser, since the process-tree scans read many of them.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/proc_stat_text.h"
#include "support/proc_util.h"

namespace {

// Clock ticks per second of the stat files' time fields.
const double ticks_per_second = 100;
// The command field's buffer, terminator included.
const size_t command_size = sizeof(PROC_STAT_LINE::command);

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* skip_spaces(const char* p) {
    while (is_space(*p)) p++;
    return p;
}

// An optionally signed decimal number after blanks, as "%d" and "%lu"
// read it: a minus sign negates (unsigned fields wrap around), digits past
// the range saturate. Null when there is no digit.
const char* read_number(const char* p, unsigned long long& magnitude, bool& negative) {
    p = skip_spaces(p);
    negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    if (*p < '0' || *p > '9') return nullptr;
    magnitude = 0;
    const unsigned long long limit = ~0ull / 10;
    for (; *p >= '0' && *p <= '9'; p++) {
        unsigned digit = static_cast<unsigned>(*p - '0');
        magnitude = magnitude > limit ? ~0ull : magnitude * 10 + digit;
    }
    return p;
}

const char* read_field(const char* p, int& out) {
    unsigned long long magnitude;
    bool negative;
    p = read_number(p, magnitude, negative);
    if (p) out = static_cast<int>(negative ? 0 - magnitude : magnitude);
    return p;
}

const char* read_field(const char* p, unsigned long& out) {
    unsigned long long magnitude;
    bool negative;
    p = read_number(p, magnitude, negative);
    if (p) out = static_cast<unsigned long>(negative ? 0 - magnitude : magnitude);
    return p;
}

// The fields after the state letter, in the order of the stat line; each
// names either an int or an unsigned long member.
struct NUMBER_FIELD {
    int PROC_STAT_LINE::*as_int;
    unsigned long PROC_STAT_LINE::*as_unsigned;
};
constexpr NUMBER_FIELD I(int PROC_STAT_LINE::*member) { return {member, nullptr}; }
constexpr NUMBER_FIELD U(unsigned long PROC_STAT_LINE::*member) { return {nullptr, member}; }
using L = PROC_STAT_LINE;
constexpr NUMBER_FIELD number_fields[] = {
    I(&L::parent_pid), I(&L::process_group), I(&L::session_id), I(&L::terminal),
    I(&L::terminal_process_group), U(&L::flags), U(&L::minor_faults), U(&L::child_minor_faults),
    U(&L::major_faults), U(&L::child_major_faults), U(&L::user_time), U(&L::system_time),
    I(&L::child_user_time), I(&L::child_system_time), I(&L::priority), I(&L::nice), I(&L::thread_count),
    I(&L::interval_timer), U(&L::start_time), U(&L::virtual_size), I(&L::resident_pages),
    U(&L::resident_limit), U(&L::start_code), U(&L::end_code), U(&L::start_stack), U(&L::stack_pointer),
    U(&L::instruction_pointer), U(&L::pending_signals), U(&L::blocked_signals), U(&L::ignored_signals),
    U(&L::caught_signals), U(&L::wait_channel), U(&L::swapped_pages), U(&L::child_swapped_pages),
    I(&L::exit_signal), I(&L::processor),
};

}  // namespace

bool read_stat_text(const char* path, char (&text)[PROC_STAT_TEXT_SIZE]) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t length = 0;
    while (length < sizeof(text) - 1) {
        ssize_t n = read(fd, text + length, sizeof(text) - 1 - length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        length += static_cast<size_t>(n);
    }
    close(fd);
    text[length] = 0;
    return length > 0;
}

bool read_stat_text(int pid, char (&text)[PROC_STAT_TEXT_SIZE]) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/stat", pid);
    return read_stat_text(path, text);
}

int parse_proc_stat_line(PROC_STAT_LINE& line, const char* text) {
    // "pid (command) state" and the numbers. The command runs to the first
    // ")" and must fit its buffer; a command holding ")" does not parse,
    // since the field after it is then not the state.
    const char* p = read_field(text, line.pid);
    if (!p) return 1;
    p = skip_spaces(p);
    if (*p++ != '(') return 1;
    size_t length = 0;
    while (p[length] && p[length] != ')') {
        if (length + 1 >= command_size) return 1;
        line.command[length] = p[length];
        length++;
    }
    if (length == 0 || p[length] != ')') return 1;
    line.command[length] = 0;
    p = skip_spaces(p + length + 1);
    if (!*p) return 1;
    line.state = *p++;
    for (const NUMBER_FIELD& field : number_fields) {
        p = field.as_int ? read_field(p, line.*field.as_int) : read_field(p, line.*field.as_unsigned);
        if (!p) return 1;
    }
    return 0;
}

double proc_stat_cpu_seconds(int pid) {
    char text[PROC_STAT_TEXT_SIZE];
    if (!read_stat_text(pid, text)) return 0;
    // The times are the 14th and 15th fields. Counting starts after the
    // command's last closing parenthesis (the 2nd field ends there), so a
    // command holding blanks or parentheses does not shift them.
    const char* p = strrchr(text, ')');
    if (!p) return 0;
    p++;
    for (int skipped = 0; skipped < 11; skipped++) {
        p = skip_spaces(p);
        if (!*p) return 0;
        while (*p && !is_space(*p)) p++;
    }
    unsigned long user = 0, system = 0;
    p = read_field(p, user);
    if (!p || !read_field(p, system)) return 0;
    return (static_cast<double>(user) + static_cast<double>(system)) / ticks_per_second;
}
