// Where the job file comes from, and files that are not job files.
#include <filesystem>
#include <random>
#include <string>

#include "support/error_codes.h"
#include "tests/job/job_file_fixture.h"

TEST_F(JobFileTest, MissingFile) {
    EXPECT_EQ(parse_slot(), E_FILE_OPEN);
    EXPECT_EQ(log, Log{"VBOX_JOB::parse(): can't open job file vbox_job.xml"});
}

TEST_F(JobFileTest, SoftLinkIsFollowed) {
    std::filesystem::create_directory("project");
    // The link's path is taken from the slot directory. Its target does not exist yet, so the open
    // error names the target and not vbox_job.xml.
    write_file("vbox_job.xml", "<soft_link>project/job_1.xml</soft_link>\n");
    EXPECT_EQ(parse_slot(), E_FILE_OPEN);
    EXPECT_EQ(log, Log{"VBOX_JOB::parse(): can't open job file project/job_1.xml"});

    // Only the target is written now; vbox_job.xml still holds the link, so a result of 0 shows
    // that the second file was parsed.
    write_file("project/job_1.xml", "<vbox_job><os_name>Linux26</os_name></vbox_job>");
    EXPECT_EQ(parse_slot(), 0);
    EXPECT_EQ(job.os_name, "Linux26");
}

TEST_F(JobFileTest, FilesThatAreNotJobFiles) {
    std::mt19937 random(20140307);
    std::string binary = "<vbox_job>";
    // 1 + random() % 255 stays within 1 to 255, so no NUL byte ends this input early; that case
    // has its own entry below. The fixed seed gives the same bytes in each run.
    for (int i = 0; i < 65536; ++i) binary += static_cast<char>(1 + random() % 255);
    // The parse fails on the long value itself, so os_name stays empty and the flag behind it is
    // not reached.
    const std::string huge_value = "<vbox_job><os_name>" + std::string(10 * 1024 * 1024, 'L') +
                                   "</os_name><enable_network/></vbox_job>";
    struct CASE {
        const char* what;
        std::string content;
    };
    const CASE cases[] = {
        {"empty", ""},
        {"other root", "<job><os_name>Linux</os_name></job>"},
        {"text before the root", "hello <vbox_job></vbox_job>"},
        {"cut inside an element", "<vbox_job><os_name>Lin"},
        {"cut after an element", "<vbox_job><memory_size_mb>64</memory_size_mb>\n"},
        {"cut inside a port forward", "<vbox_job><port_forward><host_port>80</host_port>"},
        {"NUL byte ends the input", std::string("<vbox_job>\0</vbox_job>", 22)},
        {"binary after the root", binary},
        {"10 MB value", huge_value},
    };
    for (const CASE& c : cases) {
        job.clear_job();
        EXPECT_EQ(parse_text(c.content), E_XML_SYNTAX) << c.what;
        EXPECT_EQ(job.os_name, "") << c.what;
        EXPECT_FALSE(job.enable_network) << c.what;
    }

    // What was read before the input broke off is kept.
    job.clear_job();
    parse_text("<vbox_job><memory_size_mb>64</memory_size_mb>");
    EXPECT_EQ(job.memory_size_mb, 64);
    // The end tag of the rule is missing too, yet the rule joins the list with the port read so
    // far.
    parse_text("<vbox_job><port_forward><host_port>80</host_port>");
    ASSERT_EQ(job.port_forwards.size(), 1u);
    EXPECT_EQ(job.port_forwards[0].host_port, 80);
}
