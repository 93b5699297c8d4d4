// A document held in memory with an XML_PARSER reading it, for the
// parser's tests.
#pragma once

#include <string>
#include <utility>

#include "support/text_stream.h"
#include "support/xml_parser.h"

class XmlDoc {
public:
    explicit XmlDoc(std::string text) : text_(std::move(text)) { stream_.bind_text(text_.c_str()); }
    XmlDoc(const XmlDoc&) = delete;
    XmlDoc& operator=(const XmlDoc&) = delete;

    XML_PARSER& parser() { return parser_; }
    // What the parser has not read yet.
    std::string rest() const { return stream_.read_cursor; }

private:
    std::string text_;
    TEXT_STREAM stream_;
    XML_PARSER parser_{&stream_};
};
