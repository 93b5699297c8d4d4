/*
 * Resolves logical file names through link files and builds project directory names. Both
 * resolvers and link_target_in_project take the first line of a file and look for a soft_link
 * element in it. They differ when there is none: the resolvers fall back to the logical name,
 * while link_target_in_project returns an empty string.
 */
#include "initdata/soft_link.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "support/error_codes.h"
#include "support/file_util.h"
#include "support/str_util.h"
#include "support/xml_parser.h"

namespace {

// fgets keeps one byte for the terminator, so 511 characters are read; the two tags take 23,
// leaving 488 for the path.
constexpr int RESOLVE_LINE_SIZE = 512;
constexpr int PROJECT_LINE_SIZE = 1024;

// The first line of a soft-link file (at most size-1 bytes), or false if
// the file cannot be opened or holds no line. A symbolic link is not read.
bool read_first_line(const char* path, char* line, int size) {
    FILE* f = open_file_retrying(path, "r");
    if (!f) return false;
    bool got = fgets(line, size, f) != nullptr;
    fclose(f);
    return got;
}

}  // namespace

int velix_resolve_name(const char* logical_name, char* physical_name, int size) {
    if (!logical_name) return E_NULL_POINTER;
    if (!physical_name || size < 1) return 0;
    // Set first, so that each later return leaves a usable name.
    copy_bounded(physical_name, logical_name, static_cast<size_t>(size));
    // Opening a symbolic link would read the file it points to, not a link file.
    if (is_symlink(logical_name)) return 0;
    char line[RESOLVE_LINE_SIZE];
    if (!read_first_line(logical_name, line, sizeof(line))) return 0;
    // A separate buffer keeps the fallback name intact when the line has no element.
    std::vector<char> target(static_cast<size_t>(size));
    if (text_element_in_buffer(line, "<soft_link>", target.data(), size)) {
        copy_bounded(physical_name, target.data(), static_cast<size_t>(size));
    }
    return 0;
}

int velix_resolve_name(const char* logical_name, std::string& physical_name) {
    if (!logical_name) return E_NULL_POINTER;
    physical_name = logical_name;
    if (is_symlink(logical_name)) return 0;
    char line[RESOLVE_LINE_SIZE];
    if (!read_first_line(logical_name, line, sizeof(line))) return 0;
    std::string target;
    if (text_element_in_buffer(line, "<soft_link>", target)) physical_name = target;
    return 0;
}

std::string link_target_in_project(const char* project_dir_name, const char* path) {
    char line[PROJECT_LINE_SIZE];
    if (!read_first_line(path, line, sizeof(line))) return "";
    std::string target;
    if (!text_element_in_buffer(line, "<soft_link>", target)) return "";
    // With "projects/p", the target "../../projects/p/a.dat" gives "a.dat". The final slash keeps
    // "projects/p2" from matching.
    std::string prefix = std::string("../../") + project_dir_name + "/";
    if (target.compare(0, prefix.size(), prefix) != 0) return "";
    return target.substr(prefix.size());
}

void project_dir_name(const char* project_url, char* out, int size) {
    if (!out || size < 1) return;
    // The conversion must not make the URL longer, as the buffer has only its length plus the
    // terminator.
    std::vector<char> converted(strlen(project_url) + 1);
    url_to_file_name(project_url, converted.data());
    snprintf(out, static_cast<size_t>(size), "%s/%s", "projects", converted.data());
}
