// Writing what the logs said into JSON and HTML: log text is any bytes, so
// both escape what their syntax needs and replace bytes that are no valid
// UTF-8 with U+FFFD.
#pragma once

#include <string>
#include <string_view>

// `text` as a JSON string, quotes included.
std::string json_quote(std::string_view text);

// `text` for HTML text and attribute values.
std::string html_escape(std::string_view text);

// `value` with `decimals` digits after the point ("%.*f").
std::string fixed(double value, int decimals);
