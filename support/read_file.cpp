// Reading whole files, or their first or last bytes, with plain system
// calls: one open, one fstat and the reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/error_codes.h"
#include "support/proc_util.h"

namespace {

int open_for_reading(const char* path) {
    int fd;
    do {
        fd = open64(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Reads the file, or `max_length` bytes of it from its start or end, into
// a new malloc'd text of `length` bytes plus a NUL; `info` is the open
// file's status and `start` the offset the text begins at. E_ABSENT when
// the file does not exist, E_FILE_OPEN when it cannot be opened or read
// from its tail, E_NO_MEMORY.
int read_bytes(const char* path, size_t max_length, bool tail, char*& text, size_t& length,
               struct stat64& info, off64_t& start) {
    int fd = open_for_reading(path);
    if (fd < 0) return stat64(path, &info) != 0 ? E_ABSENT : E_FILE_OPEN;
    if (fstat64(fd, &info) != 0) {
        close(fd);
        return E_FILE_OPEN;
    }
    off64_t size = info.st_size > 0 ? info.st_size : 0;
    start = 0;
    off64_t wanted = size;
    if (max_length && static_cast<uint64_t>(size) > max_length) {
        if (tail) start = size - static_cast<off64_t>(max_length);
        wanted = static_cast<off64_t>(max_length);
    }
    // A 32-bit build cannot hold a file larger than its address space.
    if (static_cast<uint64_t>(wanted) >= SIZE_MAX) {
        close(fd);
        return E_NO_MEMORY;
    }
    size_t size_wanted = static_cast<size_t>(wanted);
    text = static_cast<char*>(malloc(size_wanted + 1));
    if (!text) {
        close(fd);
        return E_NO_MEMORY;
    }
    // The file may have changed size since it was measured; the text ends
    // after the bytes actually read.
    length = 0;
    while (length < size_wanted) {
        ssize_t n = pread64(fd, text + length, size_wanted - length, start + static_cast<off64_t>(length));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        length += static_cast<size_t>(n);
    }
    text[length] = 0;
    close(fd);
    return 0;
}

// read_bytes into a string that keeps every byte read, NULs included;
// empty on failure.
int read_string(const char* path, size_t max_length, bool tail, std::string& out, struct stat64& info,
                off64_t& start) {
    out.clear();
    char* text = nullptr;
    size_t length;
    int result = read_bytes(path, max_length, tail, text, length, info, start);
    if (result) return result;
    out.assign(text, length);
    free(text);
    return 0;
}

}  // namespace

int read_file_to_buffer(const char* path, char*& out, size_t max_length, bool tail) {
    size_t length;
    struct stat64 info;
    off64_t start;
    return read_bytes(path, max_length, tail, out, length, info, start);
}

int read_file_to_string(const char* path, std::string& out, size_t max_length, bool tail) {
    int result = read_file_bytes(path, out, max_length, tail);
    out.erase(std::min(out.size(), out.find('\0')));
    return result;
}

int read_file_bytes(const char* path, std::string& out, size_t max_length, bool tail) {
    struct stat64 info;
    off64_t start;
    return read_string(path, max_length, tail, out, info, start);
}

int stat_file_end(const char* path, FILE_END& out) {
    out = FILE_END();
    struct stat64 info;
    if (stat64(path, &info) != 0) return errno == ENOENT ? E_ABSENT : E_FILE_OPEN;
    out.end = info.st_size > 0 ? static_cast<unsigned long long>(info.st_size) : 0;
    out.device = static_cast<unsigned long long>(info.st_dev);
    out.inode = static_cast<unsigned long long>(info.st_ino);
    return 0;
}

int read_file_end(const char* path, size_t max_length, FILE_END& out) {
    out = FILE_END();
    struct stat64 info;
    off64_t start;
    int result = read_string(path, max_length, true, out.bytes, info, start);
    if (result) return result;
    out.end = static_cast<unsigned long long>(start) + out.bytes.size();
    out.device = static_cast<unsigned long long>(info.st_dev);
    out.inode = static_cast<unsigned long long>(info.st_ino);
    return 0;
}
