/*
 * Checks the lookup of soft links, which are small text files whose first line names another file,
 * and the conversion of a project URL into a directory name. The SoftLink tests write real files
 * into a scratch directory and compare the result with the link's target or, where no link
 * applies, with the name passed in. Cut-off results still count as success.
 */
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "initdata/soft_link.h"
#include "support/error_codes.h"
#include "tests/common/files.h"
#include "tests/common/temp_dir.h"

namespace {

class SoftLink : public testing::Test {
protected:
    // A fatal failure here stops the test body from running. With an empty dir_, make_file would
    // build paths such as "/plain" at the root of the file system.
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }

    std::string make_file(const char* name, const std::string& content) {
        std::string path = dir_ + "/" + name;
        write_file(path, content);
        return path;
    }

    // Must stay above dir_: members are initialised in order of declaration, and dir_ takes its
    // value from scratch_.
    TempDir scratch_{"softlink_test"};
    const std::string dir_ = scratch_.path();
};

TEST_F(SoftLink, ResolvesTheLinkOnTheFirstLine) {
    // The target is never created, and it comes back exactly as written: the lookup neither needs
    // it to exist nor resolves the relative path.
    std::string path = make_file("vbox_job.xml", "<soft_link>../../projects/p/job_1.xml</soft_link>\n");
    char physical[256];
    EXPECT_EQ(0, velix_resolve_name(path.c_str(), physical, sizeof(physical)));
    EXPECT_STREQ("../../projects/p/job_1.xml", physical);
    std::string resolved;
    EXPECT_EQ(0, velix_resolve_name(path.c_str(), resolved));
    EXPECT_EQ("../../projects/p/job_1.xml", resolved);
}

TEST_F(SoftLink, KeepsTheLogicalNameWhenThereIsNoLink) {
    std::string missing = dir_ + "/missing";
    std::string plain = make_file("plain", "just data\n<soft_link>late</soft_link>\n");
    std::string target = make_file("target", "<soft_link>elsewhere</soft_link>\n");
    std::string symlink_path = dir_ + "/symlink";
    // The symlink leads to a file with a valid link line, yet the symlink's own path is expected
    // back.
    ASSERT_EQ(0, symlink(target.c_str(), symlink_path.c_str()));
    std::string empty = make_file("empty", "");

    for (const std::string& name : {missing, plain, symlink_path, empty}) {
        SCOPED_TRACE(name);
        // The junk text proves that the output is written even when no link is found.
        char physical[256] = "junk";
        EXPECT_EQ(0, velix_resolve_name(name.c_str(), physical, sizeof(physical)));
        EXPECT_EQ(name, physical);
        std::string resolved = "junk";
        EXPECT_EQ(0, velix_resolve_name(name.c_str(), resolved));
        EXPECT_EQ(name, resolved);
    }
}

TEST_F(SoftLink, NullNameAndShortBuffers) {
    char physical[8];
    std::string resolved;
    EXPECT_EQ(E_NULL_POINTER, velix_resolve_name(nullptr, physical, sizeof(physical)));
    EXPECT_EQ(E_NULL_POINTER, velix_resolve_name(nullptr, resolved));

    std::string path = make_file("link", "<soft_link>a_rather_long_target</soft_link>\n");
    EXPECT_EQ(0, velix_resolve_name(path.c_str(), physical, sizeof(physical)));
    // Eight bytes hold seven characters and the terminator. The return value is still 0, so the
    // caller gets no sign of the cut.
    EXPECT_STREQ("a_rathe", physical);
    EXPECT_EQ(0, velix_resolve_name("a_long_logical_name", physical, sizeof(physical)));
    EXPECT_STREQ("a_long_", physical);
}

TEST_F(SoftLink, LinkTargetInProject) {
    std::string inside = make_file("in", "<soft_link>../../projects/p.org/sub/file.txt</soft_link>\n");
    std::string outside = make_file("out", "<soft_link>../../projects/other/file.txt</soft_link>\n");
    // Shares its opening characters with p.org, so a match must end at a slash.
    std::string prefix_only = make_file("pre", "<soft_link>../../projects/p.orgX/f</soft_link>\n");
    std::string no_link = make_file("none", "data\n");
    EXPECT_EQ("sub/file.txt", link_target_in_project("projects/p.org", inside.c_str()));
    EXPECT_EQ("", link_target_in_project("projects/p.org", outside.c_str()));
    EXPECT_EQ("", link_target_in_project("projects/p.org", prefix_only.c_str()));
    EXPECT_EQ("", link_target_in_project("projects/p.org", no_link.c_str()));
    EXPECT_EQ("", link_target_in_project("projects/p.org", (dir_ + "/missing").c_str()));
}

TEST(ProjectDirName, ConvertsTheUrl) {
    char out[256];
    project_dir_name("http://project.example.org/science/", out, sizeof(out));
    EXPECT_STREQ("projects/project.example.org_science", out);
    char small[12];
    project_dir_name("http://project.example.org/", small, sizeof(small));
    // Twelve bytes leave room for eleven characters: the nine of "projects/" and two of the host
    // name.
    EXPECT_STREQ("projects/pr", small);
}

}  // namespace
