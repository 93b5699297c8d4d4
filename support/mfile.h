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

    // 0 or E_FILE_OPEN. Gives a closed MFILE a new buffer.
    int open_file(const char* path, const char* mode);
    // The appending operations. Running out of memory is fatal for them: a
    // message on standard error and exit status 1. vprintf returns the
    // bytes appended, or -1 (with a message, nothing appended) if the
    // formatted text is 100000 bytes or longer.
    int vprintf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    int print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    size_t write(const void* ptr, size_t size, size_t nitems);
    int puts(const char* text);
    int _putchar(char c);
    // Writes the collected text in one fwrite, then fflush and fsync; the
    // text is discarded either way. 0, E_FILE_WRITE (also when no file is
    // open), E_FLUSH_CALL or E_SYNC_CALL.
    int flush_to_file();
    // Flushes and closes the file if one is open, then frees the buffer.
    int close_file();
    long file_position();  // -1 if no file is open

private:
    bool reserve(size_t n);
    void append(const void* bytes, size_t n);
};
