// Helpers shared by the init data tests: reading a record from a text,
// writing a record into a text, and reading a whole init_data.xml through
// a scratch file.
#pragma once

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "initdata/app_init_data.h"
#include "support/text_stream.h"
#include "support/xml_parser.h"
#include "tests/common/scratch_file.h"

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

// Reads `content` as init_data.xml into `aid`; the messages on standard
// error are kept in `messages`.
inline int read_init_data(const std::string& content, APP_INIT_DATA& aid, std::string& messages) {
    SCRATCH_FILE file;
    file.set(content);
    testing::internal::CaptureStderr();
    int retval = parse_init_data_file(file.get(), aid);
    messages = testing::internal::GetCapturedStderr();
    return retval;
}
