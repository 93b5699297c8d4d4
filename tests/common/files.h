// Whole-file reads and writes for tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

// Replaces the file's content with `content` (NUL bytes included). A file
// that cannot be written fails the running test and returns false.
inline bool write_file(const std::string& path, const std::string& content) {
    FILE* f = fopen(path.c_str(), "wb");
    bool written = f && fwrite(content.data(), 1, content.size(), f) == content.size();
    if (f && fclose(f) != 0) written = false;
    if (!written) ADD_FAILURE() << "cannot write " << path;
    return written;
}

// The whole content of the file; empty if it cannot be read.
inline std::string read_file(const std::string& path) {
    std::string text;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
        fclose(f);
    }
    return text;
}

// True if something (file, directory, device) is at `path`.
inline bool file_exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Removes `path` and, for a directory, everything below it; links are
// removed, not followed. Nothing there is not an error.
inline void remove_tree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}
