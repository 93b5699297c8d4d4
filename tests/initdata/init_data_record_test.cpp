/*
 * Checks how an APP_INIT_DATA record behaves in memory: its starting values, what clear resets and
 * what copying does, with no text form involved. Apart from the first and last tests, records are
 * filled by fill_sample, so a skipped field shows up as a sample value left behind or missing. The
 * recurring theme is project_preferences, a heap string held by raw pointer, which clear, copying
 * and assignment each treat differently from the plain fields.
 */
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "initdata/app_init_data.h"
#include "tests/initdata/sample_records.h"

namespace {

// Several defaults are not zero: both GPU indexes are -1, cpu_usage_limit is 100 and the NVIDIA
// type text is set even while n_rsc is 0. Zeroing the record's memory in place of the constructor
// would therefore fail here.
TEST(InitDataRecord, ConstructionGivesTheDefaults) {
    APP_INIT_DATA aid;
    EXPECT_EQ(nullptr, aid.project_preferences);
    EXPECT_EQ(-1, aid.gpu_device_num);
    EXPECT_EQ(-1, aid.gpu_opencl_dev_index);
    EXPECT_EQ(0, aid.fraction_done_end);
    EXPECT_EQ(0, aid.shm_key);
    EXPECT_STREQ("", aid.velix_dir);
    EXPECT_TRUE(aid.app_files.empty());
    EXPECT_EQ(0, aid.host_info.coprocs.n_rsc);
    EXPECT_STREQ("NVIDIA", aid.host_info.coprocs.nvidia.type);
    EXPECT_FALSE(aid.proxy_info.present);
    EXPECT_EQ(100, aid.global_preferences.cpu_usage_limit);
    EXPECT_TRUE(aid.global_preferences.run_if_user_active);
}

TEST(InitDataRecord, ClearResetsFieldsButKeepsAppFiles) {
    APP_INIT_DATA aid;
    fill_sample(aid);
    // The second pointer is needed because clear nulls the member, after which the record can no
    // longer lead to the block.
    char* preferences = strdup("<project_preferences>\n</project_preferences>\n");
    aid.project_preferences = preferences;

    aid.clear();

    // The caller owns the old text: clear forgets it without freeing it.
    EXPECT_EQ(nullptr, aid.project_preferences);
    free(preferences);
    EXPECT_EQ(2u, aid.app_files.size());
    EXPECT_EQ(0, aid.userid);
    EXPECT_STREQ("", aid.user_name);
    EXPECT_EQ(-1, aid.gpu_device_num);
    EXPECT_EQ(0, aid.wu_cpu_time);
    EXPECT_EQ(0, aid.host_info.p_ncpus);
    EXPECT_EQ(0, aid.host_info.num_opencl_cpu_platforms);
    EXPECT_FALSE(aid.proxy_info.use_http_proxy);
    EXPECT_EQ(100, aid.global_preferences.cpu_usage_limit);
    EXPECT_FALSE(aid.global_preferences.cpu_times.days[1].present);
    // set_defaults keeps where the preferences came from.
    EXPECT_EQ(1600000000.5, aid.global_preferences.mod_time);
    EXPECT_STREQ("http://project.example.org/", aid.global_preferences.source_project);
}

TEST(InitDataRecord, CopiesAreDeepAndComplete) {
    APP_INIT_DATA original;
    fill_sample(original);
    original.project_preferences = strdup("<project_preferences>\n<x/>\n</project_preferences>\n");

    APP_INIT_DATA constructed(original);
    APP_INIT_DATA assigned;
    // The target starts with its own text, so assignment has to replace a pointer that is not
    // null.
    assigned.project_preferences = strdup("old text");
    assigned = original;

    for (const APP_INIT_DATA* copy : {&constructed, &assigned}) {
        ASSERT_NE(nullptr, copy->project_preferences);
        // EXPECT_NE compares the addresses and EXPECT_STREQ the characters; together they demand
        // equal text in separate blocks.
        EXPECT_NE(original.project_preferences, copy->project_preferences);
        EXPECT_STREQ(original.project_preferences, copy->project_preferences);
        EXPECT_EQ(original.app_files, copy->app_files);
        EXPECT_STREQ(original.user_name, copy->user_name);
        EXPECT_STREQ(original.velix_dir, copy->velix_dir);
        EXPECT_EQ(original.wu_cpu_time, copy->wu_cpu_time);
        EXPECT_EQ(original.host_info.coprocs.n_rsc, copy->host_info.coprocs.n_rsc);
        EXPECT_EQ(original.host_info.coprocs.nvidia.clockRate,
                  copy->host_info.coprocs.nvidia.clockRate);
        EXPECT_STREQ(original.proxy_info.http_user_passwd, copy->proxy_info.http_user_passwd);
        EXPECT_EQ(original.global_preferences.max_cpus, copy->global_preferences.max_cpus);
    }

    // The copy outlives changes to the original.
    original.project_preferences[1] = 'X';
    EXPECT_EQ('p', assigned.project_preferences[1]);
}

TEST(InitDataRecord, CopyOfNullPreferencesAndSelfAssignment) {
    APP_INIT_DATA original;
    fill_sample(original);
    APP_INIT_DATA copy;
    copy.project_preferences = strdup("stale");
    copy = original;
    // A null source must also replace the target's old text, not leave "stale" in place.
    EXPECT_EQ(nullptr, copy.project_preferences);

    original.project_preferences = strdup("<project_preferences>\n</project_preferences>\n");
    char* before = original.project_preferences;
    APP_INIT_DATA& same = original;
    original = same;
    // The same address shows that self-assignment neither released nor duplicated the text.
    EXPECT_EQ(before, original.project_preferences);
    EXPECT_EQ(1234, original.userid);
}

TEST(InitDataRecord, CopyTruncatesUnterminatedTexts) {
    APP_INIT_DATA original;
    // memset fills the whole array and leaves no terminator, so the copy has to stop by array size
    // and put its own zero in the last byte.
    memset(original.app_name, 'a', sizeof(original.app_name));
    memset(original.gpu_type, 'g', sizeof(original.gpu_type));
    APP_INIT_DATA copy(original);
    EXPECT_EQ(sizeof(copy.app_name) - 1, strlen(copy.app_name));
    EXPECT_EQ(sizeof(copy.gpu_type) - 1, strlen(copy.gpu_type));
}

}  // namespace
