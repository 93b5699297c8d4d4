// The item reader shared by XML_PARSER and its element readers: reads one
// tag, text, or CDATA section from a TEXT_STREAM into a caller's buffer.
// Internal to the XML parser's files; other code uses xml_parser.h.
#pragma once

#include "support/text_stream.h"

enum class XmlItem { tag, text, cdata, comment, end, overflow };

// Space, tab, line feed, vertical tab, form feed, carriage return; a byte
// of 128 or more is never white space.
inline bool is_xml_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads one item into `buffer` (at most size-1 bytes, always terminated
// when size >= 1), skipping white space before it and comments. Returns
// tag, text, cdata, end (end of input) or overflow (the item did not fit).
// With `attributes` given, the attribute text of a tag goes there (at most
// attributes_size-1 bytes; the rest is dropped).
XmlItem read_xml_item(TEXT_STREAM& stream, char* buffer, int size, char* attributes = nullptr,
                      int attributes_size = 0);

// Reads markup after its "<" has been consumed, up to and including ">".
// Returns tag, cdata, comment (consumed up to "-->"), end (the buffer
// holds what was read, "!--" for a comment never closed) or overflow;
// after overflow the stream stands right after the byte that did not fit.
XmlItem read_xml_markup(TEXT_STREAM& stream, char* buffer, int size, char* attributes,
                        int attributes_size);

// True if `item` is "/" followed by `name`.
bool is_end_tag_of(const char* item, const char* name);
// True if `item` is `name` followed by "/" ("<name/>" or "<name />").
bool is_self_closing_of(const char* item, const char* name);
