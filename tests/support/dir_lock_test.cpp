#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/error_codes.h"
#include "support/file_util.h"
#include "support/proc_util.h"
#include "support_test_helpers.h"

namespace {

// The process has one directory lock for its whole life, so the whole
// story is told in one test: a failed open, contention with a process that
// holds the lock, waiting for it, and holding it against others.
TEST(LockDirectory, ExcludesOtherProcessesForTheProcessLifetime) {
    TempDir dir;
    write_file(dir.file("plain"), "");
    EXPECT_EQ(E_SYS_OPEN, lock_directory(dir.file("plain").c_str()));

    std::string lock_file = dir.file("lockfile");
    int locked[2], release[2];
    ASSERT_EQ(0, pipe(locked));
    ASSERT_EQ(0, pipe(release));
    Children children;
    pid_t holder = children.fork_child([&] {
        close(locked[0]);
        close(release[1]);
        FILE_LOCK lock;
        char byte = lock.lock(lock_file.c_str()) == 0 ? 'y' : 'n';
        if (write(locked[1], &byte, 1) != 1) return 1;
        // Holds the lock until the test closes its end of the pipe.
        return read(release[0], &byte, 1) == 0 ? 0 : 1;
    });
    close(locked[1]);
    close(release[0]);
    char byte = 0;
    ASSERT_EQ(1, read(locked[0], &byte, 1));
    close(locked[0]);
    ASSERT_EQ('y', byte);

    EXPECT_EQ(E_ALREADY_RUNNING, lock_directory(dir.path().c_str()));
    EXPECT_EQ(E_ALREADY_RUNNING, lock_directory_waiting(dir.path().c_str(), 0.5));

    close(release[1]);
    EXPECT_EQ(0, lock_directory_waiting(dir.path().c_str(), 300));
    EXPECT_EQ(0, wait_exit_status(holder));
    children.forget(holder);

    EXPECT_EQ(E_FCNTL_CALL, lock_result_in_other_process(lock_file));
    EXPECT_EQ(0, lock_directory(dir.path().c_str()));
}

}  // namespace
