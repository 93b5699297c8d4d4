#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/error_codes.h"
#include "support/file_util.h"
#include "support/proc_util.h"

int read_file_to_buffer(const char* path, char*& out, size_t max_length, bool tail) {
    double size_value;
    int result = file_size(path, size_value);
    if (result) return result;
    FILE* file = open_file_retrying(path, "rb");
    if (!file) return E_FILE_OPEN;
    double wanted = size_value;
    if (max_length && size_value > static_cast<double>(max_length)) {
        if (tail && fseeko64(file, static_cast<off64_t>(size_value) - static_cast<off64_t>(max_length),
                             SEEK_SET) != 0) {
            fclose(file);
            return E_FILE_OPEN;
        }
        wanted = static_cast<double>(max_length);
    }
    // A 32-bit build cannot hold a file larger than its address space.
    if (wanted >= static_cast<double>(SIZE_MAX)) {
        fclose(file);
        return E_NO_MEMORY;
    }
    size_t size = static_cast<size_t>(wanted);
    char* text = static_cast<char*>(malloc(size + 1));
    if (!text) {
        fclose(file);
        return E_NO_MEMORY;
    }
    // The file may have changed size since it was measured; the text ends
    // after the bytes actually read.
    size_t n = fread(text, 1, size, file);
    text[n] = 0;
    fclose(file);
    out = text;
    return 0;
}

int read_file_to_string(const char* path, std::string& out, size_t max_length, bool tail) {
    out.clear();
    char* text = nullptr;
    int result = read_file_to_buffer(path, text, max_length, tail);
    if (result) return result;
    out = text;
    free(text);
    return 0;
}
