// An unnamed temporary FILE for tests of code that reads or writes a FILE.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// A temporary file that the system removes when it is closed. get() is
// null if it could not be made.
class SCRATCH_FILE {
public:
    SCRATCH_FILE() : f_(tmpfile()) {}
    // A file holding `content` (NUL bytes included), positioned at its start.
    explicit SCRATCH_FILE(const std::string& content) : SCRATCH_FILE() { set(content); }
    ~SCRATCH_FILE() {
        if (f_) fclose(f_);
    }
    SCRATCH_FILE(const SCRATCH_FILE&) = delete;
    SCRATCH_FILE& operator=(const SCRATCH_FILE&) = delete;

    FILE* get() const { return f_; }

    // Replaces the content and rewinds, ready to be read. A file that
    // cannot be rewritten fails the running test.
    void set(const std::string& content) {
        bool ok = f_ && ftruncate(fileno(f_), 0) == 0 && fseek(f_, 0, SEEK_SET) == 0 &&
                  fwrite(content.data(), 1, content.size(), f_) == content.size() &&
                  fflush(f_) == 0;
        if (!ok) ADD_FAILURE() << "cannot write the scratch file";
        if (f_) rewind(f_);
    }

    // Everything written so far; rewinds.
    std::string content() const {
        std::string text;
        if (!f_) return text;
        fflush(f_);
        rewind(f_);
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f_)) > 0) text.append(buffer, n);
        rewind(f_);
        return text;
    }

private:
    FILE* f_;
};
