// MFILE: a growable in-memory file. Text is collected in memory and written
// to the file in one piece by flush_to_file, followed by fflush and fsync,
// so a written state file reaches the disk complete. The MFILE owns its
// buffer and, once opened, its FILE. An MFILE belongs to one thread.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

struct MFILE {
    char* data;        // collected text, always NUL-terminated; null once closed
    int length = 0;    // bytes collected, the NUL not counted
    FILE* file = nullptr;

    MFILE();
    ~MFILE();
    MFILE(const MFILE&) = delete;
    MFILE& operator=(const MFILE&) = delete;

    int open_file(const char* path, const char* mode);
    // Bytes appended, or -1 if the text is 100000 bytes or longer.
    int vprintf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    int print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    size_t write(const void* ptr, size_t size, size_t nitems);
    int puts(const char* text);
    int _putchar(char c);
    int flush_to_file();
    int close_file();
    long file_position();
};
