#include "support/error_codes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// Entries of the platform's table at its ends and where its texts are odd:
// they are the platform's own, as the client's logs show them.
TEST(ErrorCodes, TableEntriesGiveThePlatformsTexts) {
    const struct {
        int code;
        const char* message;
    } entries[] = {
        {0, "Success"},
        {-100, "select() failed"},
        {-139, "gets()/fgets() failedj"},
        {-209, "Couldn't start master page download"},
        {-225, "file name is empty or has '..'"},
        {-240, "stat() failed"},
        {404, "HTTP file not found"},
        {504, "HTTP gateway timeout"},
    };
    for (const auto& e : entries) EXPECT_STREQ(e.message, error_message(e.code)) << "code " << e.code;
}

TEST(ErrorCodes, NamedCodesHaveTheirValuesAndMessages) {
    // In each row, code is the constant from the header and value is the number it must have.
    const struct {
        int code;
        int value;
        const char* message;
    } named[] = {
        {E_NO_MEMORY, -101, "malloc() failed"},
        {E_SYS_WRITE, -103, "write() failed"},
        {E_FILE_WRITE, -105, "fwrite() failed"},
        {E_FILE_OPEN, -108, "fopen() failed"},
        {E_FILE_REMOVE, -110, "unlink() failed"},
        {E_XML_SYNTAX, -112, "unexpected XML tag or syntax"},
        {E_NULL_POINTER, -116, "unexpected null pointer"},
        {E_SYS_OPEN, -121, "open() failed"},
        {E_RUSAGE, -132, "getrusage() failed"},
        {E_SHM_GET, -144, "shmget() failed"},
        {E_SHM_CTL, -145, "shmctl() failed"},
        {E_SHM_ATTACH, -146, "shmat() failed"},
        {E_FORK_CALL, -147, "fork() failed"},
        {E_EXEC_CALL, -148, "exec() failed"},
        {E_STILL_RUNNING, -149, "process didn't exit"},
        {E_SOCKET_CALL, -153, "socket() failed"},
        {E_FCNTL_CALL, -154, "fcntl() failed"},
        {E_ABSENT, -161, "not found"},
        {E_KILL_CALL, -164, "kill() or TerminateProcess() failed"},
        {E_BAD_PARAMETER, -178, "invalid parameter"},
        {E_SIGNAL_SETUP, -179, "signal op"},
        {E_BIND_CALL, -180, "bind() failed"},
        {E_TIMED_OUT, -182, "timeout"},
        {E_DIR_MAKE, -192, "mkdir() failed"},
        {E_ALREADY_RUNNING, -194, "already running"},
        {E_FLUSH_CALL, -216, "fflush() failed"},
        {E_SYNC_CALL, -217, "fsync() failed"},
    };
    for (const auto& n : named) {
        // Catches a constant that was moved to another number, even one that has an entry of its
        // own.
        EXPECT_EQ(n.value, n.code);
        EXPECT_STREQ(n.message, error_message(n.code)) << "code " << n.value;
    }
}

// A table text belongs only to 0, the codes from -100 to -240 and the HTTP
// codes from 404 to 504; the gaps among them, their neighbours and the
// extremes of the type get the numbered form.
TEST(ErrorCodes, CodesOutsideTheTableAreNumbered) {
    for (int code = -300; code <= 600; code++) {
        bool in_ranges = code == 0 || (code <= -100 && code >= -240) || (code >= 404 && code <= 504);
        if (!in_ranges) {
            EXPECT_EQ("Error " + std::to_string(code), error_message(code));
        }
    }
    for (int code : {-141, -142, -177, -221, -228, -233, -234, -99, -241, 1, 403, 405, 418, 499, 505,
                     INT_MIN, INT_MAX}) {
        EXPECT_EQ("Error " + std::to_string(code), error_message(code));
    }
}

TEST(ErrorCodes, NumberedFormSharesOneBuffer) {
    const char* first = error_message(-141);
    // Must be checked before the next call, which replaces this text.
    EXPECT_STREQ("Error -141", first);
    const char* second = error_message(1);
    // Both are const char*, so this compares addresses: the second call returned the same buffer.
    // The old pointer now reads "Error 1", so a caller that wants to keep such a text has to copy
    // it.
    EXPECT_EQ(first, second);
    EXPECT_STREQ("Error 1", first);
    // Table texts are constants, untouched by the numbered form.
    const char* success = error_message(0);
    // Called only for its effect on the buffer; the result is not needed. If the text for 0 had
    // been copied into that buffer, success would now read "Error -233".
    error_message(-233);
    EXPECT_STREQ("Success", success);
}

}  // namespace
