// Helpers shared by the init data tests: reading a record from a text,
// writing a record into a text, and a scratch file for the file readers.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/text_stream.h"
#include "support/xml_parser.h"

// Parses `xml`, which must begin with the record's start tag: the start tag
// is consumed, then `parse(parser)` runs and its result is returned.
template <class PARSE>
int parse_text(const std::string& xml, PARSE parse) {
    TEXT_STREAM stream;
    stream.bind_text(xml.c_str());
    XML_PARSER parser(&stream);
    EXPECT_FALSE(parser.next_item());
    EXPECT_TRUE(parser.item_is_tag());
    return parse(parser);
}

// A temporary file that is removed when closed.
class SCRATCH_FILE {
public:
    SCRATCH_FILE() : f_(tmpfile()) {}
    ~SCRATCH_FILE() {
        if (f_) fclose(f_);
    }
    SCRATCH_FILE(const SCRATCH_FILE&) = delete;
    SCRATCH_FILE& operator=(const SCRATCH_FILE&) = delete;

    FILE* get() const { return f_; }
    // Replaces the content and rewinds, ready to be read.
    void set(const std::string& content) {
        rewind(f_);
        EXPECT_EQ(0, ftruncate(fileno(f_), 0));
        fwrite(content.data(), 1, content.size(), f_);
        fflush(f_);
        rewind(f_);
    }
    std::string content() const {
        rewind(f_);
        std::string text;
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f_)) > 0) text.append(buffer, n);
        rewind(f_);
        return text;
    }

private:
    FILE* f_;
};

// Runs `write(stream)` on a stream bound to a scratch file and returns
// what was written.
template <class WRITE>
std::string written_text(WRITE write) {
    SCRATCH_FILE file;
    TEXT_STREAM stream;
    stream.bind_file(file.get());
    write(stream);
    fflush(file.get());
    return file.content();
}
