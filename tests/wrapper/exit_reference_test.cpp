// docs/exit-statuses.md against the program's exit table: one row per exit,
// each with the same kind of end, the same fixed status or delay, the same
// reason and the same first log line; no row for an exit that does not
// exist.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/files.h"
#include "tests/common/markdown.h"
#include "wrapper/exit_paths.h"

namespace {

// One exit as "end | value | reason | first log line", where value is the
// fixed number or "varies".
std::string describe(bool finish, const std::string& value, const std::string& reason,
                     const std::string& first_line) {
    return std::string(finish ? "finish" : "temporary exit") + " | " + value + " | " + reason + " | " +
           first_line;
}

std::vector<std::string> program_exits() {
    std::vector<std::string> exits;
    for (const EXIT_OUTCOME& o : exit_outcomes()) {
        exits.push_back(describe(o.finish, o.fixed_value ? std::to_string(o.value) : "varies", o.reason,
                                 o.first_line));
    }
    std::sort(exits.begin(), exits.end());
    return exits;
}

// A cell that starts with a number gives that number; any other text
// means the value depends on the case.
std::string value_of(const std::string& cell) {
    char* end = nullptr;
    long value = strtol(cell.c_str(), &end, 10);
    return end == cell.c_str() ? "varies" : std::to_string(value);
}

std::vector<std::string> documented_exits(const std::string& page) {
    std::vector<std::string> exits;
    for (const std::vector<std::string>& row : markdown_table_rows(page, "## Every end of a run")) {
        EXPECT_GE(row.size(), 4u);
        if (row.size() < 4) continue;
        EXPECT_TRUE(row[0] == "finish" || row[0] == "temporary exit") << row[0];
        exits.push_back(describe(row[0] == "finish", value_of(row[1]), markdown_quoted(row[2]),
                                 markdown_quoted(row[3])));
    }
    std::sort(exits.begin(), exits.end());
    return exits;
}

TEST(ExitReference, DocumentsEveryExitOfTheTable) {
    std::string page = read_file(KELP_SOURCE_DIR "/docs/exit-statuses.md");
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(program_exits(), documented_exits(page));
}

}  // namespace
