// docs/job-file.md against the job reader: every element the reader knows
// has a row with its type, no row names an element it does not know, and
// every example job file reads without a complaint.
#include <map>

#include "tests/common/markdown.h"
#include "tests/job/job_file_fixture.h"

namespace {

const char* type_word(JOB_VALUE value) {
    switch (value) {
    case JOB_VALUE::text: return "text";
    case JOB_VALUE::number: return "number";
    case JOB_VALUE::flag: return "flag";
    case JOB_VALUE::integer: return "integer";
    case JOB_VALUE::name: return "name, repeatable";
    case JOB_VALUE::rule: return "rule, repeatable";
    }
    return "";
}

using TYPES = std::map<std::string, std::string>;

TYPES reader_types(const std::vector<JOB_ELEMENT>& elements) {
    TYPES types;
    for (const JOB_ELEMENT& e : elements) types[e.name] = type_word(e.value);
    return types;
}

TYPES documented_types(const std::string& page, const std::string& heading) {
    TYPES types;
    for (const std::vector<std::string>& row : markdown_table_rows(page, heading)) {
        EXPECT_GE(row.size(), 2u) << heading;
        if (row.size() < 2) continue;
        EXPECT_EQ(types.count(row[0]), 0u) << row[0] << " has two rows under " << heading;
        types[row[0]] = row[1];
    }
    return types;
}

class JobReference : public JobFileTest {
protected:
    std::string page = read_file(KELP_SOURCE_DIR "/docs/job-file.md");
};

TEST_F(JobReference, ListsExactlyTheElementsTheReaderKnowsWithTheirTypes) {
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(reader_types(job_elements()), documented_types(page, "## Elements"));
    EXPECT_EQ(reader_types(port_forward_elements()), documented_types(page, "## Inside `port_forward`"));
}

TEST_F(JobReference, ExamplesReadWithoutComplaint) {
    std::vector<std::string> examples = markdown_code_blocks(page, "xml");
    ASSERT_GE(examples.size(), 5u);
    for (const std::string& example : examples) {
        job.clear_job();
        EXPECT_EQ(parse_text(example), 0) << example;
        EXPECT_EQ(log, Log{}) << example;
    }
}

// The job file of the sample guest task (docs/examples).
TEST_F(JobReference, SampleJobFileReadsWithoutComplaint) {
    std::string sample = read_file(KELP_SOURCE_DIR "/docs/examples/guest-task-job.xml");
    ASSERT_FALSE(sample.empty());
    EXPECT_EQ(parse_text(sample), 0);
    EXPECT_EQ(log, Log{});
    EXPECT_EQ(job.completion_trigger_file, "task_done");
}

}  // namespace
