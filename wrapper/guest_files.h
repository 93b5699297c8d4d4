// The files through which the guest talks to kelpvisor, in the directory
// "shared" that the VM sees as a shared folder: the completion and
// temporary-exit triggers, the fraction-done file, trickle-up messages and
// files to upload early. The job file names each of them; an empty name
// switches the feature off.
//
// The guest owns "shared", so nothing in it is trusted. A name (which may
// hold sub-folders) is resolved below "shared" without following a
// symbolic link in any component, so that a folder the guest turned into a
// link leads nowhere; deletions unlink in the folder so reached. A file is
// read only when it is a regular file, and a special file (a FIFO, a
// device) cannot make a read block. A refused file reads like a missing
// one, and a symbolic link, at the end or on the way, counts as missing
// wherever presence is tested. What is read of a file is bounded whatever
// its size: a trigger message to 4096 bytes, a trickle file to 1 MiB, the
// fraction-done file to its last 32 bytes. Main thread only.
#pragma once

#include <sys/stat.h>

#include <string>

#include "job/vbox_job.h"
#include "support/file_util.h"

// "shared" held open for the lookups of the functions below, which each
// receive the view to look through; a poll makes one and hands it to each
// step, so that "shared" is opened once per poll rather than once per
// lookup. When "shared" cannot be opened, every lookup finds nothing.
class SHARED_VIEW {
public:
    SHARED_VIEW();
    SHARED_VIEW(const SHARED_VIEW&) = delete;
    SHARED_VIEW& operator=(const SHARED_VIEW&) = delete;

    // "shared" as the functions below look through it.
    const BENEATH_DIR& dir() const { return shared_; }

private:
    BENEATH_DIR shared_;
};

// True if `name` is not empty and "shared/<name>" exists and is not a
// symbolic link.
bool trigger_file_present(const SHARED_VIEW& shared, const std::string& name);
// Deletes "shared/<name>"; 0 (also when it is missing) or E_FILE_REMOVE.
// A directory there fails at once.
int remove_trigger_file(const SHARED_VIEW& shared, const std::string& name);
// lstat of "shared/<name>" for the heartbeat check: 0 and `info`, or minus
// an errno value, -ELOOP for a link at the end or on the way.
int guest_file_status(const SHARED_VIEW& shared, const std::string& name, struct stat64& info);

// What a trigger file says: line 1 a number (exit status or delay in
// seconds), line 2 the notice flag (true when a non-zero number, false
// when missing), the remaining lines the message with their line ends, up
// to a NUL byte and cut (with a log line) to 4096 bytes. A file that
// cannot be read says 0, no notice and no message.
struct GUEST_TRIGGER {
    int number = 0;
    bool notice = false;
    std::string message;
};

GUEST_TRIGGER read_completion_trigger(const SHARED_VIEW& shared, const VBOX_JOB& job);
GUEST_TRIGGER read_temporary_exit_trigger(const SHARED_VIEW& shared, const VBOX_JOB& job);

// The last number among the last 32 bytes of the fraction-done file,
// clamped to 0..1 (0 when there is none), and, in `info` if given, the
// status of the file read. False, and `fraction` untouched, when the file
// cannot be read.
bool read_fraction_done(const SHARED_VIEW& shared, double& fraction, const VBOX_JOB& job,
                        struct stat64* info = nullptr);

// Sends "<cpu_time>elapsed</cpu_time>" as a "cpu_time" trickle once
// `period` elapsed seconds have passed since the last one of this process
// (since 0 for the first).
void send_periodic_trickle(double elapsed, double period);
// Sends each trickle trigger file present as a trickle-up message whose
// variety is the file's name, and deletes the file. A file larger than
// 1 MiB is not sent (a log line says so) and is deleted all the same.
// Anything else that is not a regular file (a directory, a FIFO) is
// neither read nor deleted: one log line the first time it is seen under
// the name, then it is left alone.
void relay_trickle_files(const SHARED_VIEW& shared, const VBOX_JOB& job);
// Asks the client to upload each intermediate file once it is present
// (under its request name, upload.h, for a name with folders), and follows
// the request until the client reports it done.
void report_intermediate_uploads(const SHARED_VIEW& shared, VBOX_JOB& job);
