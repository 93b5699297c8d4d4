/*
 * Checks the error table and error_message against a separate copy of the codes and texts kept
 * here. The copy is compared in two ways, by looking up each code and by walking the exported
 * table row by row, and the named constants are tied to literal numbers. Codes without an entry
 * must give "Error " and the number. That text lives in one buffer shared by all such calls, so a
 * returned pointer shows the latest unlisted code, while table texts stay as they are. A change to
 * the table has to be made in the copy as well, along with the entry count.
 */
#include "support/error_codes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

struct EXPECTED_ENTRY {
    // Filled with plain numbers rather than the E_ constants, so that renumbering a constant can't
    // change both sides of a comparison at once.
    int code;
    const char* message;
};

// The platform's table as published, in code order.
const EXPECTED_ENTRY expected_table[] = {
    {0, "Success"},
    {-100, "select() failed"},
    {-101, "malloc() failed"},
    {-102, "read() failed"},
    {-103, "write() failed"},
    {-104, "fread() failed"},
    {-105, "fwrite() failed"},
    {-106, "system I/O error"},
    {-107, "connect() failed"},
    {-108, "fopen() failed"},
    {-109, "rename() failed"},
    {-110, "unlink() failed"},
    {-111, "opendir() failed"},
    {-112, "unexpected XML tag or syntax"},
    {-113, "can't resolve hostname"},
    {-114, "file download timed out"},
    {-115, "file upload timed out"},
    {-116, "unexpected null pointer"},
    {-117, "unexpected negative value"},
    {-118, "buffer overflow"},
    {-119, "md5 checksum failed for file"},
    {-120, "RSA key check failed for file"},
    {-121, "open() failed"},
    {-122, "dup() failed"},
    {-123, "no signature"},
    {-124, "thread failure"},
    {-125, "caught signal"},
    {-126, "bad file format"},
    {-127, "transient upload error"},
    {-128, "permanent upload error"},
    {-129, "user preferences say can't start work"},
    {-130, "already attached to project"},
    {-131, "file size too big"},
    {-132, "getrusage() failed"},
    {-133, "benchmark failed"},
    {-134, "hex format key data bad"},
    {-135, "getaddrinfo() failed"},
    {-136, "no database rows found in lookup/enumerate"},
    {-137, "database lookup not unique"},
    {-138, "can't connect to database"},
    {-139, "gets()/fgets() failedj"},
    {-140, "scanf()/fscanf() failed"},
    {-143, "readdir() failed"},
    {-144, "shmget() failed"},
    {-145, "shmctl() failed"},
    {-146, "shmat() failed"},
    {-147, "fork() failed"},
    {-148, "exec() failed"},
    {-149, "process didn't exit"},
    {-150, "system call not implemented"},
    {-151, "gethostname() failed"},
    {-152, "netopen() failed"},
    {-153, "socket() failed"},
    {-154, "fcntl() failed"},
    {-155, "authentication error"},
    {-156, "scheduler shared memory contents bad"},
    {-157, "async select() failed"},
    {-158, "bad result state"},
    {-159, "can't init database"},
    {-160, "state files have redundant entries"},
    {-161, "not found"},
    {-162, "no exit status in scheduler request"},
    {-163, "file missing"},
    {-164, "kill() or TerminateProcess() failed"},
    {-165, "semget() failed"},
    {-166, "semctl() failed"},
    {-167, "semop() failed"},
    {-168, "ftok() failed"},
    {-169, "SOCKS: unknown error"},
    {-170, "SOCKS: request failed"},
    {-171, "SOCKS: bad user password"},
    {-172, "SOCKS: unknown server version"},
    {-173, "SOCKS: unsupported"},
    {-174, "SOCKS: can't reach host"},
    {-175, "SOCKS: connection refused"},
    {-176, "timer init"},
    {-178, "invalid parameter"},
    {-179, "signal op"},
    {-180, "bind() failed"},
    {-181, "listen() failed"},
    {-182, "timeout"},
    {-183, "project down"},
    {-184, "transient HTTP error"},
    {-185, "result start failed"},
    {-186, "result download failed"},
    {-187, "result upload failed"},
    {-188, "bad username"},
    {-189, "invalid URL"},
    {-190, "bad major version"},
    {-191, "no option"},
    {-192, "mkdir() failed"},
    {-193, "invalid event"},
    {-194, "already running"},
    {-195, "no app version"},
    {-196, "user already did result for this workunit"},
    {-197, "result aborted via GUI"},
    {-198, "insufficient resources"},
    {-199, "retry"},
    {-200, "wrong size"},
    {-201, "user permission"},
    {-202, "can't get shared mem segment name"},
    {-203, "no available network connection"},
    {-204, "operation in progress"},
    {-205, "bad email address"},
    {-206, "bad password"},
    {-207, "email already registered"},
    {-208, "account creation disabled"},
    {-209, "Couldn't start master page download"},
    {-210, "Couldn't download master page"},
    {-211, "Couldn't parse master page"},
    {-212, "Invalid account key"},
    {-213, "Couldn't write account file"},
    {-214, "Couldn't attach because of server error"},
    {-215, "signing key failure"},
    {-216, "fflush() failed"},
    {-217, "fsync() failed"},
    {-218, "truncate() failed"},
    {-219, "wrong URL"},
    {-220, "coprocs with duplicate names detected"},
    {-222, "getgrnam() failed"},
    {-223, "chown() failed"},
    {-224, "permanent HTTP error"},
    {-225, "file name is empty or has '..'"},
    {-226, "application exited too many times"},
    {-227, "rmdir() failed"},
    {-229, "symlink() failed"},
    {-230, "DB connection lost during enumeration"},
    {-231, "encryption error"},
    {-232, "job was aborted on client exit"},
    {-235, "a /proc entry was not parsed correctly"},
    {-236, "statfs() failed"},
    {-237, "pipe() failed"},
    {-238, "HTTPS needed"},
    {-239, "chmod() failed"},
    {-240, "stat() failed"},
    {404, "HTTP file not found"},
    {407, "HTTP proxy authentication failure"},
    {416, "HTTP range request error"},
    {417, "HTTP expectation failed"},
    {500, "HTTP internal server error"},
    {501, "HTTP not implemented"},
    {502, "HTTP bad gateway"},
    {503, "HTTP service unavailable"},
    {504, "HTTP gateway timeout"},
};

// Taken from the array itself, so loops and size checks follow when a row is added; only the
// literal 144 in the tests must be changed by hand.
const size_t expected_size = sizeof(expected_table) / sizeof(expected_table[0]);

// Searches the copy, not the exported error_table. A row added only to the exported table
// therefore still counts as outside, and its text fails the check for the numbered form.
bool in_expected_table(int code) {
    for (const EXPECTED_ENTRY& e : expected_table) {
        if (e.code == code) return true;
    }
    return false;
}

TEST(ErrorCodes, EveryTableEntryHasItsMessage) {
    // Pins the size of the copy. Without it, a row dropped from both tables would pass the two
    // table tests unnoticed.
    ASSERT_EQ(144u, expected_size);
    for (const EXPECTED_ENTRY& e : expected_table) {
        EXPECT_STREQ(e.message, error_message(e.code)) << "code " << e.code;
    }
}

TEST(ErrorCodes, ExportedTableMatchesInOrder) {
    // This has to stop the test on a mismatch: the loop below runs to expected_size and would read
    // past the end of a shorter error_table.
    ASSERT_EQ(expected_size, error_table_size);
    for (size_t i = 0; i < expected_size; i++) {
        // Compares by position, so two swapped rows fail here although looking up their codes
        // would still give the right texts.
        EXPECT_EQ(expected_table[i].code, error_table[i].code) << "row " << i;
        EXPECT_STREQ(expected_table[i].message, error_table[i].message) << "row " << i;
    }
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

// Every number near the table that has no entry (the gaps among the
// negative codes, positive numbers, neighbours of the HTTP codes and the
// extremes of the type) gets the numbered form.
TEST(ErrorCodes, CodesOutsideTheTableAreNumbered) {
    int outside = 0;
    // The table runs from -240 to 504, so this range covers all of it with a margin at both ends:
    // 20 codes below and 16 above.
    for (int code = -260; code <= 520; code++) {
        if (in_expected_table(code)) continue;
        outside++;
        // The left side is a std::string, so the characters are compared, not the pointers. The
        // comparison is done before the next call overwrites the shared buffer.
        EXPECT_EQ("Error " + std::to_string(code), error_message(code));
    }
    // From -260 to 520 there are 520 + 260 + 1 = 781 codes, and 781 - 144 leaves 637. The sum
    // works only if the 144 entries have distinct codes inside the range: with one code listed
    // twice, outside would come to 638.
    EXPECT_EQ(781 - 144, outside);
    // The negative numbers before 1 are the gaps between -100 and -240, named here so that filling
    // one shows up plainly. INT_MIN and INT_MAX lie beyond the loop above. INT_MIN also gives the
    // longest text, with a 32-bit int "Error -2147483648", 17 characters and a terminator, and its
    // sign can't be flipped without overflow.
    for (int code : {-141, -142, -177, -221, -228, -233, -234, 1, INT_MIN, INT_MAX}) {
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
