// Small text, file and time helpers of the stand-in tool. Generic ones
// come from support/ (the clocks and sleeping of proc_util.h are used as
// they are); the forms here that take a std::string pass on to it.
#pragma once

#include <string>
#include <vector>

#include "support/file_util.h"
#include "support/proc_util.h"
#include "support/str_util.h"

namespace vbox_standin {

std::vector<std::string> split(const std::string& text, char separator);
std::string join(const std::vector<std::string>& parts, const std::string& separator);
inline std::string trim(std::string text) {
    trim_spaces(text);
    return text;
}
std::string lower(const std::string& text);
bool starts_with(const std::string& text, const std::string& prefix);
// True when `value` is one of the '|'-separated words of `choices`.
bool is_one_of(const std::string& choices, const std::string& value);
// Whole-text decimal integer (optional sign); false for anything else.
bool parse_integer(const std::string& text, long long& value);
// parse_integer, and the value within [min, max].
bool parse_integer_in(const std::string& text, long long min, long long max, long long& value);
bool parse_number(const std::string& text, double& value);

// Values of the line-based record files: backslash, line feed, carriage
// return and tab are written as two-character escapes, so a value never
// contains a raw separator.
std::string escape_value(const std::string& value);
std::string unescape_value(const std::string& text);
// Fields joined by tabs, each escaped; the inverse splits and unescapes.
std::string join_fields(const std::vector<std::string>& fields);
std::vector<std::string> split_fields(const std::string& text);

// A random version-4 UUID in the usual 8-4-4-4-12 lower-case form.
std::string new_uuid();

inline bool path_exists(const std::string& path) {
    return ::path_exists(path.c_str());
}
// stat: a link to a directory counts as one (support's path_is_dir does not).
bool is_directory(const std::string& path);
// The whole file, NUL bytes included, read to its end: unlike support's
// readers it does not trust the size stat gives, which is 0 for the files
// of /proc the stand-in reads.
bool read_text_file(const std::string& path, std::string& text);
// The fields of "/proc/<pid>/stat" as support's parser reads them; false
// when the process is gone or its line does not parse.
bool read_process_stat(int pid, PROC_STAT_LINE& line);
// Writes a temporary file next to `path` and renames it over `path`, so a
// reader sees either the old or the new contents, never a part. Unlike
// support's replace_file_atomically it does not sync: a VM process
// rewrites its status ten times a second, and no stand-in file needs to
// survive a power loss. With a `size` beyond the text the file is
// extended to it by a hole that reads as zeros and takes no disk space (a
// sparse file).
bool write_file_atomic(const std::string& path, const std::string& text, long long size = -1);
bool append_to_file(const std::string& path, const std::string& text);
// mkdir -p with mode 0755.
bool make_directories(const std::string& path);
// rm -rf; a missing path counts as removed.
bool remove_tree(const std::string& path);
std::string directory_of(const std::string& path);
std::string base_name(const std::string& path);
// `path` made absolute against the current directory (no link resolution).
inline std::string absolute_path(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char absolute[4096];
    ::absolute_path(path.c_str(), absolute);
    return absolute;
}

// "%Y-%m-%d %H:%M:%S" in UTC.
std::string utc_stamp(double wall);

}  // namespace vbox_standin
