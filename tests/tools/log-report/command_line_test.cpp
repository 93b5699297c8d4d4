// kelpvisor-log-report as a user runs it: formats, exit statuses, bad
// command lines.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "tests/common/child_process.h"

namespace {

const std::string tool = KELP_BIN_DIR "/kelpvisor-log-report";
const std::string fixtures = KELP_SOURCE_DIR "/tests/tools/log-report/fixtures";

struct RESULT {
    int status;
    std::string out;
};

RESULT run(const std::string& arguments) {
    RESULT r{-1, {}};
    if (FILE* p = popen((tool + " " + arguments + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
        int status = pclose(p);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return r;
}

TEST(CommandLine, WritesTheTableInEachFormat) {
    RESULT text = run(fixtures);
    EXPECT_EQ(0, text.status) << text.out;
    EXPECT_NE(std::string::npos, text.out.find("How the tasks ended")) << text.out;
    EXPECT_NE(std::string::npos, text.out.find("finish, status 194")) << text.out;

    RESULT json = run("--json --jobs 2 " + fixtures + "/damaged " + fixtures + "/exit-rows/Row19Abort");
    EXPECT_EQ(0, json.status) << json.out;
    EXPECT_EQ(0u, json.out.find("{\"type\":\"totals\",\"files\":10,\"tasks\":11,\"runs\":13,")) << json.out;
    size_t lines = 0;
    for (size_t at = 0; (at = json.out.find('\n', at)) != std::string::npos; ++at) {
        ++lines;
        EXPECT_EQ('}', json.out[at - 1]);
    }
    EXPECT_GT(lines, 10u);
}

TEST(CommandLine, WritesATimelineOfOneLog) {
    RESULT text = run("--timeline " + fixtures + "/damaged/compressed.txt.gz");
    EXPECT_EQ(0, text.status) << text.out;
    EXPECT_NE(std::string::npos, text.out.find("end: finish, status 3 (VM Completion File Detected.)")) << text.out;
    const std::string row = fixtures + "/exit-rows/Row18Quit";
    RESULT json = run("--timeline --json --record " + row + "/record.jsonl " + row + "/stderr.txt");
    EXPECT_EQ(0, json.status) << json.out;
    EXPECT_NE(std::string::npos, json.out.find("\"text\":\"client: quit\"")) << json.out;
    EXPECT_EQ(1, run("--timeline /nonexistent/stderr.txt").status);
    EXPECT_EQ(1, run("--timeline --record /nonexistent/record.jsonl " + row + "/stderr.txt").status);
}

TEST(CommandLine, UnreadableFilesAreCountedAndFailTheRun) {
    RESULT r = run("--json " + fixtures + "/damaged/crash.txt /nonexistent/stderr.txt");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.out.find("\"files\":2,\"tasks\":1,")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\"unreadable_files\":1")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("1 files could not be read")) << r.out;
}

TEST(CommandLine, BadCommandLinesAreRefusedWithTheUsage) {
    for (const char* arguments : {"", "--frobnicate x", "--jobs 0 x", "--jobs", "--timeline a b", "--record r x",
                              "--timeline --record"}) {
        RESULT r = run(arguments);
        EXPECT_EQ(2, r.status) << arguments;
        EXPECT_NE(std::string::npos, r.out.find("Usage: kelpvisor-log-report")) << arguments << ": " << r.out;
    }
    RESULT help = run("--help");
    EXPECT_EQ(0, help.status);
    EXPECT_EQ(0u, help.out.find("Usage: kelpvisor-log-report"));
}

}  // namespace
