// Fixtures for runtime tests. The runtime keeps process-wide state (and a
// timer thread, SIGALRM, redirected standard error), so every start-up
// runs in a forked child inside a fresh slot directory (SlotTest); the test
// process plays the client through the same file-backed channel segment.
// Parts that need no start-up are called in the test process itself, in a
// slot directory made the current one (CurrentSlotTest, MemoryChannelsTest).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "runtime/runtime_state.h"
#include "runtime/shm_channel.h"
#include "runtime/trickle.h"
#include "tests/common/child_process.h"
#include "tests/common/files.h"
#include "tests/common/temp_dir.h"
#include "tests/common/wait.h"

// Wildcard match of the whole text: '#' is one digit, '*' any run of
// characters (newlines included); everything else matches itself.
inline bool like(const char* text, const char* pattern) {
    if (*pattern == 0) return *text == 0;
    if (*pattern == '*') {
        for (const char* t = text;; t++) {
            if (like(t, pattern + 1)) return true;
            if (*t == 0) return false;
        }
    }
    if (*text == 0) return false;
    bool same = *pattern == '#' ? (*text >= '0' && *text <= '9') : *text == *pattern;
    return same && like(text + 1, pattern + 1);
}

inline bool like(const std::string& text, const std::string& pattern) {
    return like(text.c_str(), pattern.c_str());
}

// A runtime message line, "HH:MM:SS (pid): " and `message`, anywhere in a log.
inline bool has_runtime_line(const std::string& log, const std::string& message) {
    return like("\n" + log, "*\n##:##:## (*): " + message + "\n*");
}

// Records a failed check of a child in the slot directory and returns 1
// from the child's body; the parent reports it.
#define CHILD_CHECK(condition)                                                          \
    do {                                                                                \
        if (!(condition)) {                                                             \
            FILE* failure_file = fopen("child_failure.txt", "a");                       \
            if (failure_file) {                                                         \
                fprintf(failure_file, "%s:%d: %s\n", __FILE__, __LINE__, #condition);   \
                fclose(failure_file);                                                   \
            }                                                                           \
            return 1;                                                                   \
        }                                                                               \
    } while (0)

struct CHILD_RESULT {
    bool ended = false;  // false: killed after the time limit
    bool exited = false;
    int exit_status = -1;
    int signal_number = 0;
};

// A fresh slot directory, removed with its contents afterwards.
class SlotTest : public ::testing::Test {
protected:
    TempDir scratch{"runtime_slot"};
    const std::string slot = scratch.path();
    SHM_AREA* client = nullptr;

    void SetUp() override { ASSERT_FALSE(slot.empty()); }

    void TearDown() override {
        if (client) munmap(client, sizeof(SHM_AREA));
        std::string failures = read_file(path("child_failure.txt"));
        EXPECT_EQ("", failures);
        std::string log = read_file(path("stderr.txt"));
        // Children end with _exit, so a sanitizer report in the child shows
        // only in its redirected standard error.
        bool sanitizer_report = log.find("Sanitizer") != std::string::npos ||
                                log.find("runtime error:") != std::string::npos;
        EXPECT_FALSE(sanitizer_report);
        if ((!failures.empty() || sanitizer_report || HasFailure()) && !log.empty()) {
            ADD_FAILURE() << "child stderr.txt:\n" << log;
        }
    }

    std::string path(const std::string& name) const { return slot + "/" + name; }

    // init_data.xml with the given elements inside the root element.
    void write_init_data(const std::string& elements) {
        write_file(path("init_data.xml"), "<app_init_data>\n" + elements + "</app_init_data>\n");
    }

    // Creates velix_mmap_file and maps it as the client, in place of an
    // earlier mapping; the init data then needs <shm_key>-1</shm_key>.
    void create_client_segment() {
        if (client) munmap(client, sizeof(SHM_AREA));
        client = nullptr;
        int fd = open(path("velix_mmap_file").c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, ftruncate(fd, sizeof(SHM_AREA)));
        void* p = mmap(nullptr, sizeof(SHM_AREA), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        ASSERT_NE(MAP_FAILED, p);
        client = static_cast<SHM_AREA*>(p);
    }

    // An attached slot: segment plus init data with shm_key -1.
    void attached_slot(const std::string& more_elements = "") {
        create_client_segment();
        write_init_data("<shm_key>-1</shm_key>\n" + more_elements);
    }

    pid_t start_child(const std::function<int()>& body) {
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(slot.c_str()) != 0) _exit(120);
            int result = body();
            fflush(nullptr);
            _exit(result);
        }
        return pid;
    }

    CHILD_RESULT wait_child(pid_t pid, double limit_seconds = 60) {
        CHILD_RESULT result;
        int status = 0;
        result.ended = wait_for_exit(pid, status, limit_seconds);
        if (!result.ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return result;
        }
        result.exited = WIFEXITED(status);
        if (result.exited) result.exit_status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal_number = WTERMSIG(status);
        return result;
    }

    CHILD_RESULT run_child(const std::function<int()>& body, double limit_seconds = 60) {
        return wait_child(start_child(body), limit_seconds);
    }

    // Waits for a message of the application on `channel` and takes it.
    std::string take_message(SHM_CHANNEL& channel, double limit_seconds = 30) {
        char buffer[SHM_TEXT_SIZE];
        if (!wait_until([&] { return channel.receive(buffer); }, limit_seconds)) return "(no message)";
        return buffer;
    }

    // Waits until the application has taken the message on `channel`.
    bool wait_taken(SHM_CHANNEL& channel, double limit_seconds = 30) {
        return wait_until([&] { return !channel.has_message(); }, limit_seconds);
    }
};

// A fresh slot directory that is the current directory for the test, for
// runtime calls made in the test process itself.
class CurrentSlotTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        ASSERT_TRUE(inside.entered());
    }

    TempDir scratch{"runtime_slot"};
    ScopedChdir inside{scratch.path()};
};

// CurrentSlotTest with the client's segment in memory, attached as the
// runtime's channels, and the trickle and upload flags as at start-up.
class MemoryChannelsTest : public CurrentSlotTest {
protected:
    void SetUp() override {
        CurrentSlotTest::SetUp();
        area.reset();
        client_channels = &area;
        standalone_mode = false;
        trickle_up_pending = false;
        upload_request_pending = false;
        trickle_in_wanted = false;
        trickle_down_waiting = true;
    }
    void TearDown() override { client_channels = nullptr; }

    SHM_AREA area;
};

// The options the wrapper runs with: it records client requests only.
inline RUNTIME_OPTIONS wrapper_options() {
    RUNTIME_OPTIONS options;
    options.primary_process = 1;
    options.watch_heartbeat = 1;
    options.accept_control = 1;
    return options;
}

// The tick at which the timer worker first set no_heartbeat, recorded by
// record_lost_client, the worker's once-a-second callback (same tick as the
// check, so independent of how fast the main thread polls).
inline std::atomic<int> lost_client_tick{0};
inline void record_lost_client() {
    if (velix_status.no_heartbeat && lost_client_tick == 0) lost_client_tick = tick_count.load();
}

// Lets a child and the test process tell each other that a step is done.
inline void mark(const char* name) {
    write_file(name, "");
}

inline void expect_exit(const CHILD_RESULT& r, int status) {
    EXPECT_TRUE(r.ended) << "child did not end in time";
    EXPECT_TRUE(r.exited) << "child ended by signal " << r.signal_number;
    EXPECT_EQ(status, r.exit_status);
}
