#include "vm/number_text.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

bool read_separated_ints(const char* text, const char* separators, int* numbers) {
    const char* p = text;
    for (int i = 0;; ++i) {
        while (isspace(static_cast<unsigned char>(*p))) ++p;
        const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
        if (!isdigit(static_cast<unsigned char>(*digits))) return false;
        errno = 0;
        char* end = nullptr;
        long value = strtol(p, &end, 10);
        if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
        numbers[i] = static_cast<int>(value);
        p = end;
        if (!separators[i]) return true;
        if (*p != separators[i]) return false;
        ++p;
    }
}
