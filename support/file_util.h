// File-system helpers shared by the wrapper and the runtime. Failures are
// returned as the codes of error_codes.h; nothing is printed except by
// find_free_port.
#pragma once

#include <dirent.h>

#include <cstdio>
#include <string>

// Path of the last file delete_file_retrying failed to delete.
extern "C" char velix_failed_file[4096];

bool path_exists(const char* path);   // stat, links followed
bool path_is_dir(const char* path);   // lstat: a link to a directory is not one
bool is_symlink(const char* path);
// lstat: true if the path names anything but a symbolic link, so that a
// link counts as missing. For directories another party (the guest) can
// write, where a link may point anywhere.
bool entry_present(const char* path);
int file_size(const char* path, double& size);  // 0 or E_ABSENT
// 0 if the directory exists or was made with mode 0771; E_DIR_MAKE.
int make_dir(const char* path);
// fopen that retries interrupted calls; the descriptor is close-on-exec.
// A read mode on a missing path returns null at once.
FILE* open_file_retrying(const char* path, const char* mode);
// 0, E_FILE_OPEN, E_NO_MEMORY, or E_FILE_WRITE when the copy is
// incomplete (a failed read, write or final flush).
int copy_file(const char* source, const char* destination);
// copy_file into a file it creates: E_FILE_OPEN when `destination` exists
// in any form, a symbolic link (even a dangling one) included, so that the
// copy can never be written through a link.
int copy_file_to_new(const char* source, const char* destination);
// Writes `text` to a temporary file beside `path`, syncs it and renames
// it over `path`: after a crash the file holds the old or the new text.
// The directory is synced after the rename, so that a power loss cannot
// bring back the old file once the new one was reported (best effort:
// the file is in place whatever that sync says). 0, E_FILE_OPEN, or
// E_FILE_WRITE (the temporary file is removed and `path` is left as it
// was).
int replace_file_atomically(const char* path, const std::string& text);
// Retries for about five seconds; on failure records the path in
// velix_failed_file and returns E_FILE_REMOVE. A missing path is success.
int delete_file_retrying(const char* path);
// The current directory, then "/" and `relative` if it is not empty.
void absolute_path(const char* relative, char* out /* 4096 bytes */);

// An exclusive advisory record lock on a lock file, held until the
// descriptor is closed. Belongs to one thread.
struct FILE_LOCK {
    int fd = -1;
    bool locked = false;

    FILE_LOCK() = default;
    ~FILE_LOCK();
    FILE_LOCK(const FILE_LOCK&) = delete;
    FILE_LOCK& operator=(const FILE_LOCK&) = delete;

    // 0, E_SYS_OPEN, or E_FCNTL_CALL when another process holds the lock.
    int lock(const char* path);
    // Closes the descriptor and deletes the lock file.
    int unlock(const char* path);
};

// Iterates over a directory's entry names, skipping names that begin
// with ".".
struct DIR_SCANNER {
    DIR* dir = nullptr;

    explicit DIR_SCANNER(const std::string& path);
    ~DIR_SCANNER();
    DIR_SCANNER(const DIR_SCANNER&) = delete;
    DIR_SCANNER& operator=(const DIR_SCANNER&) = delete;

    bool next_entry(std::string& name);
};

// Asks the system for a free TCP port on 0.0.0.0 (any_interface) or
// 127.0.0.1. 0, E_SOCKET_CALL, E_FCNTL_CALL, E_BIND_CALL or a positive errno.
int find_free_port(bool any_interface, int& port);
