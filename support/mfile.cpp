#include "support/mfile.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "support/error_codes.h"
#include "support/file_util.h"

namespace {

constexpr size_t INITIAL_SIZE = 65536;
// Formatted pieces of this length or more are refused.
constexpr int FORMAT_LIMIT = 100000;

}  // namespace

MFILE::MFILE() : data(static_cast<char*>(malloc(INITIAL_SIZE))) {
    if (data != nullptr) data[0] = 0;
}

// The FILE is owned too, so it is closed here if close_file was not called;
// text still collected is not written.
MFILE::~MFILE() {
    if (file != nullptr) fclose(file);
    free(data);
}

int MFILE::open_file(const char* path, const char* mode) {
    FILE* f = open_file_retrying(path, mode);
    if (f == nullptr) return E_FILE_OPEN;
    if (file != nullptr) fclose(file);
    file = f;
    if (data == nullptr) {
        // Should this fail, the next append allocates (or ends the process).
        data = static_cast<char*>(malloc(INITIAL_SIZE));
        if (data != nullptr) data[0] = 0;
        length = 0;
    }
    return 0;
}

// Makes room for n more bytes and their NUL. False if the memory cannot be
// had, or if the text would no longer fit the 32-bit length.
bool MFILE::reserve(size_t n) {
    if (n > static_cast<size_t>(INT_MAX - 1 - length)) return false;
    size_t needed = static_cast<size_t>(length) + n + 1;
    char* grown;
    if (data != nullptr) {
        grown = static_cast<char*>(realloc(data, needed));
    } else {
        grown = static_cast<char*>(malloc(needed > INITIAL_SIZE ? needed : INITIAL_SIZE));
    }
    if (grown == nullptr) return false;
    data = grown;
    return true;
}

void MFILE::append(const void* bytes, size_t n) {
    if (n > 0) memcpy(data + length, bytes, n);
    length += static_cast<int>(n);
    data[length] = 0;
}

int MFILE::vprintf(const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    int k = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (k < 0 || k >= FORMAT_LIMIT) {
        fprintf(stderr, "ERROR: buffer too small in MFILE::vprintf()\n");
        fprintf(stderr, "ERROR: format: %s\n", format);
        fprintf(stderr, "ERROR: k=%d, BUFSIZE=%d\n", k, FORMAT_LIMIT);
        return -1;
    }
    // Formatted apart first: an argument may point into this MFILE's text,
    // which growing the buffer can move.
    char* piece = static_cast<char*>(malloc(static_cast<size_t>(k) + 1));
    if (piece != nullptr) vsnprintf(piece, static_cast<size_t>(k) + 1, format, args);
    if (piece == nullptr || !reserve(static_cast<size_t>(k))) {
        fprintf(stderr, "ERROR: realloc() failed in MFILE::vprintf(); len %d n %d\n", length, k);
        exit(1);
    }
    append(piece, static_cast<size_t>(k));
    free(piece);
    return k;
}

int MFILE::print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = vprintf(format, args);
    va_end(args);
    return result;
}

size_t MFILE::write(const void* ptr, size_t size, size_t nitems) {
    bool fits = size == 0 || nitems <= SIZE_MAX / size;
    if (!fits || !reserve(size * nitems)) {
        fprintf(stderr, "ERROR: realloc() failed in MFILE::write(); len %d size %lu nitems %lu\n",
                length, static_cast<unsigned long>(size), static_cast<unsigned long>(nitems));
        exit(1);
    }
    append(ptr, size * nitems);
    return nitems;
}

int MFILE::puts(const char* text) {
    size_t n = strlen(text);
    if (!reserve(n)) {
        fprintf(stderr, "ERROR: realloc() failed in MFILE::puts() len %d n %d\n", length,
                static_cast<int>(n));
        exit(1);
    }
    append(text, n);
    return static_cast<int>(n);
}

int MFILE::_putchar(char c) {
    if (!reserve(1)) {
        fprintf(stderr, "ERROR: realloc() failed in MFILE::_putchar(); len %d\n", length);
        exit(1);
    }
    append(&c, 1);
    return c;
}

int MFILE::flush_to_file() {
    size_t n = static_cast<size_t>(length);
    size_t written = 0;
    if (file != nullptr && n > 0) written = fwrite(data, 1, n, file);
    length = 0;
    if (data != nullptr) data[0] = 0;
    if (file == nullptr || written < n) return E_FILE_WRITE;
    if (fflush(file) != 0) return E_FLUSH_CALL;
    if (fsync(fileno(file)) != 0) return E_SYNC_CALL;
    return 0;
}

int MFILE::close_file() {
    int result = 0;
    if (file != nullptr) {
        result = flush_to_file();
        fclose(file);
        file = nullptr;
    }
    free(data);
    data = nullptr;
    length = 0;
    return result;
}

long MFILE::file_position() { return file != nullptr ? ftell(file) : -1; }
