/*
 * Checks how GLOBAL_PREFS reads itself from XML, resets itself and writes itself back. Two helpers
 * carry the data: one wraps a fragment in the global_preferences element and hands it to the
 * parser with a host venue, the other returns the writer's output as a string. Two tables drive
 * parameterised tests for single values and for the windows of one day; the plain tests cover
 * resets, venues, time stamps, unfinished input and the exact layout of the output. Every test
 * builds its own record, so no state passes from one to the next.
 */
#include <functional>
#include <ostream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "initdata/global_prefs.h"
#include "support/error_codes.h"
#include "support/proc_util.h"
#include "tests/initdata/init_data_fixture.h"
#include "tests/initdata/sample_records.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The start tag is consumed by parse_text, so parse begins at the first child and has to find the
// end tag itself. Input that must lack the end tag cannot go through this helper.
int parse_prefs(const std::string& body, GLOBAL_PREFS& p, const char* venue = "") {
    return parse_text("<global_preferences>\n" + body + "</global_preferences>\n",
                      [&](XML_PARSER& xp) { return p.parse(xp, venue); });
}

std::string written(const GLOBAL_PREFS& p) {
    return written_text([&](TEXT_STREAM& out) { p.write(out); });
}

// An absent flag reads as false after a parse, whereas network_wifi_only comes out true with
// nothing in the input to set it. The numbers are the values that hold when an element is missing.
TEST(GlobalPrefs, EmptyElementGivesInitialValuesWithFlagsCleared) {
    GLOBAL_PREFS p;
    ASSERT_EQ(0, parse_prefs("", p));
    EXPECT_EQ(0, p.mod_time);
    EXPECT_EQ(90, p.battery_charge_min_pct);
    EXPECT_EQ(60, p.cpu_scheduling_period_minutes);
    EXPECT_EQ(100, p.cpu_usage_limit);
    EXPECT_EQ(0.1, p.disk_min_free_gb);
    EXPECT_EQ(0.5, p.ram_max_used_busy_frac);
    EXPECT_EQ(0.9, p.ram_max_used_idle_frac);
    EXPECT_EQ(0.75, p.vm_max_used_frac);
    // The loop sees copies of the flags, so a failure here does not tell which of them was set.
    for (bool flag : {p.run_on_batteries, p.run_if_user_active, p.leave_apps_in_memory,
                      p.confirm_before_connecting, p.hangup_if_dialed, p.dont_verify_images}) {
        EXPECT_FALSE(flag);
    }
    EXPECT_TRUE(p.network_wifi_only);

    // With max_cpus at zero and no day window present, the writer leaves both out, which makes the
    // wifi flag the last line before the end tag.
    std::string text = written(p);
    EXPECT_THAT(text, HasSubstr("   <network_wifi_only>1</network_wifi_only>\n</global_preferences>\n"));
    EXPECT_THAT(text, Not(HasSubstr("max_cpus")));
    EXPECT_THAT(text, Not(HasSubstr("day_prefs")));
}

// set_defaults resets the preference values, the day windows and override_file_present but keeps
// the record's origin: mod_time, source_project, source_scheduler and host_specific. initialise
// clears those four as well. The same split shows in the venue tests, where source_project
// outlives the reset.
TEST(GlobalPrefs, InitialiseAndSetDefaultsDifferInTheSourceFields) {
    GLOBAL_PREFS p;
    fill_sample(p);
    // These three are set by hand to something other than their cleared values, so that the checks
    // below can tell a kept field from a reset one.
    strcpy(p.source_scheduler, "sched");
    p.host_specific = true;
    p.override_file_present = true;
    p.set_defaults();
    EXPECT_EQ(1600000000.5, p.mod_time);
    EXPECT_STREQ("http://project.example.org/", p.source_project);
    EXPECT_STREQ("sched", p.source_scheduler);
    EXPECT_TRUE(p.host_specific);
    EXPECT_FALSE(p.override_file_present);
    EXPECT_EQ(100, p.cpu_usage_limit);
    EXPECT_FALSE(p.cpu_times.days[1].present);
    EXPECT_FALSE(p.net_times.days[6].present);
    p.initialise();
    EXPECT_EQ(0, p.mod_time);
    EXPECT_STREQ("", p.source_project);
    EXPECT_STREQ("", p.source_scheduler);
    EXPECT_FALSE(p.host_specific);
}

// One input fragment and the member it should affect. The getter returns a double whatever the
// member's type, so flags and numbers fit in one table; a set flag compares as 1.
struct VALUE_CASE {
    const char* name;
    const char* body;
    std::function<double(const GLOBAL_PREFS&)> field;
    double expected;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case name on failure;
// without it the struct would be printed as raw bytes.
void PrintTo(const VALUE_CASE& c, std::ostream* os) { *os << c.name; }

// Unusable input is handled per element. Some values are clamped: a max_ncpus_pct of 250 becomes
// 100 and -5 becomes 0. Some fall back to a fixed value: a scheduling period of 0 becomes 60.
// Others are ignored, so 20 followed by -1 stays 20; those cases put a good value first, because
// otherwise ignoring could not be told from a reset. The default_windows case checks two members
// in one number: 7.5 + 100 * 6 = 607.5.
const VALUE_CASE value_cases[] = {
    {"ram_busy_zero_means_all", "<ram_max_used_busy_pct>0</ram_max_used_busy_pct>",
     [](const GLOBAL_PREFS& p) { return p.ram_max_used_busy_frac; }, 1.0},
    {"ram_idle_fraction", "<ram_max_used_idle_pct>40</ram_max_used_idle_pct>",
     [](const GLOBAL_PREFS& p) { return p.ram_max_used_idle_frac; }, 0.4},
    {"vm_fraction", "<vm_max_used_pct>50</vm_max_used_pct>",
     [](const GLOBAL_PREFS& p) { return p.vm_max_used_frac; }, 0.5},
    {"cpu_usage_limit_above_100_ignored", "<cpu_usage_limit>150</cpu_usage_limit>",
     [](const GLOBAL_PREFS& p) { return p.cpu_usage_limit; }, 100},
    {"cpu_usage_limit_zero_ignored",
     "<cpu_usage_limit>40</cpu_usage_limit><cpu_usage_limit>0</cpu_usage_limit>",
     [](const GLOBAL_PREFS& p) { return p.cpu_usage_limit; }, 40},
    {"max_ncpus_pct_above_100", "<max_ncpus_pct>250</max_ncpus_pct>",
     [](const GLOBAL_PREFS& p) { return p.max_ncpus_pct; }, 100},
    {"max_ncpus_pct_negative", "<max_ncpus_pct>-5</max_ncpus_pct>",
     [](const GLOBAL_PREFS& p) { return p.max_ncpus_pct; }, 0},
    {"scheduling_period_zero", "<cpu_scheduling_period_minutes>0</cpu_scheduling_period_minutes>",
     [](const GLOBAL_PREFS& p) { return p.cpu_scheduling_period_minutes; }, 60},
    {"work_buf_negative", "<work_buf_min_days>-1</work_buf_min_days>",
     [](const GLOBAL_PREFS& p) { return p.work_buf_min_days; }, 0},
    {"disk_interval_negative", "<disk_interval>-3</disk_interval>",
     [](const GLOBAL_PREFS& p) { return p.disk_interval; }, 0},
    {"max_bytes_up_negative", "<max_bytes_sec_up>-3</max_bytes_sec_up>",
     [](const GLOBAL_PREFS& p) { return p.max_bytes_sec_up; }, 0},
    {"max_cpus_negative", "<max_cpus>-2</max_cpus>",
     [](const GLOBAL_PREFS& p) { return p.max_cpus; }, 0},
    {"daily_xfer_limit_negative_ignored",
     "<daily_xfer_limit_mb>20</daily_xfer_limit_mb><daily_xfer_limit_mb>-1</daily_xfer_limit_mb>",
     [](const GLOBAL_PREFS& p) { return p.daily_xfer_limit_mb; }, 20},
    {"daily_xfer_period_negative_ignored",
     "<daily_xfer_period_days>3</daily_xfer_period_days>"
     "<daily_xfer_period_days>-1</daily_xfer_period_days>",
     [](const GLOBAL_PREFS& p) { return p.daily_xfer_period_days; }, 3},
    {"plain_value_as_read", "<battery_max_temperature>-10</battery_max_temperature>",
     [](const GLOBAL_PREFS& p) { return p.battery_max_temperature; }, -10},
    {"flag_self_closing", "<run_gpu_if_user_active/>",
     [](const GLOBAL_PREFS& p) { return p.run_gpu_if_user_active; }, 1},
    {"default_windows", "<start_hour>7.5</start_hour><net_end_hour>6</net_end_hour>",
     [](const GLOBAL_PREFS& p) { return p.cpu_times.start_hour + 100 * p.net_times.end_hour; },
     607.5},
    {"unknown_element_skipped", "<future><max_cpus>4</max_cpus></future>",
     [](const GLOBAL_PREFS& p) { return p.max_cpus; }, 0},
};

class PrefValues : public testing::TestWithParam<VALUE_CASE> {};

// The whole element must parse without error even when the value is out of range; bad values are
// corrected or dropped but not reported through the result code.
TEST_P(PrefValues, AreClampedOrIgnored) {
    const VALUE_CASE& c = GetParam();
    GLOBAL_PREFS p;
    ASSERT_EQ(0, parse_prefs(c.body, p));
    // Percentages are stored as fractions, and such arithmetic need not give exactly the literal
    // 0.4 for 40, so the comparison allows for a few units of rounding.
    EXPECT_DOUBLE_EQ(c.expected, c.field(p));
}

// GoogleTest accepts just letters, digits and underscores in a parameter name and wants each name
// to be unique within the table, which new cases have to respect.
INSTANTIATE_TEST_SUITE_P(Cases, PrefValues, testing::ValuesIn(value_cases),
                         [](const testing::TestParamInfo<VALUE_CASE>& info) {
                             return std::string(info.param.name);
                         });

// Zero for the busy RAM limit is stored as the fraction 1.0 and therefore written as 100, not as
// the 0 that was read. The other two lines are the initial fractions 0.75 and 0.9 times 100.
TEST(GlobalPrefs, FractionsAreWrittenAsPercentages) {
    GLOBAL_PREFS p;
    ASSERT_EQ(0, parse_prefs("<ram_max_used_busy_pct>0</ram_max_used_busy_pct>", p));
    EXPECT_THAT(written(p), HasSubstr("   <vm_max_used_pct>75.000000</vm_max_used_pct>\n"
                                      "   <ram_max_used_busy_pct>100.000000</ram_max_used_busy_pct>\n"
                                      "   <ram_max_used_idle_pct>90.000000</ram_max_used_idle_pct>\n"));
}

// A modification time ahead of the clock is replaced by the current time, while one in the past is
// kept as it stands. The value 4000000000 works as long as it lies in the future of the machine
// running the test.
TEST(GlobalPrefs, FutureModTimeBecomesNow) {
    GLOBAL_PREFS p;
    // Taken before the parse, so that this time and the one read afterwards enclose the moment at
    // which parse looked at the clock. The extra second on each side leaves room for small
    // differences.
    double before = now_seconds();
    ASSERT_EQ(0, parse_prefs("<mod_time>4000000000</mod_time>", p));
    EXPECT_GE(p.mod_time, before - 1);
    EXPECT_LE(p.mod_time, now_seconds() + 1);
    // The second parse goes into the same record, so the substituted time must not survive it.
    ASSERT_EQ(0, parse_prefs("<mod_time>1000</mod_time>", p));
    EXPECT_EQ(1000, p.mod_time);
}

// Shared by the next two tests. It has settings before the venue, one inside it and one after it,
// so the results show which of the three parts took effect.
const char HOME_VENUE[] =
    "<source_project>p</source_project>\n<cpu_usage_limit>50</cpu_usage_limit>\n"
    "<run_if_user_active/>\n"
    "<venue name=\"home\">\n<run_on_batteries/>\n</venue>\n"
    "<max_cpus>3</max_cpus>\n";

// On reaching the matching venue, parse drops the preferences read so far, reads the venue's
// content and stops there. So the limit of 50 returns to 100, run_if_user_active is false again,
// and the max_cpus of 3 that follows the venue is not read. source_project is kept.
TEST(GlobalPrefs, MatchingVenueReplacesValuesAndEndsTheParse) {
    GLOBAL_PREFS p;
    ASSERT_EQ(0, parse_prefs(HOME_VENUE, p, "home"));
    EXPECT_TRUE(p.run_on_batteries);
    EXPECT_FALSE(p.run_if_user_active);
    EXPECT_EQ(100, p.cpu_usage_limit);
    EXPECT_EQ(0, p.max_cpus);
    EXPECT_STREQ("p", p.source_project);
}

// A venue with another name is skipped with its content, and the settings on both sides of it
// count: the limit stays 50 and max_cpus becomes 3.
TEST(GlobalPrefs, OtherVenuesArePassedOver) {
    GLOBAL_PREFS p;
    ASSERT_EQ(0, parse_prefs(HOME_VENUE, p, ""));
    EXPECT_FALSE(p.run_on_batteries);
    EXPECT_TRUE(p.run_if_user_active);
    EXPECT_EQ(50, p.cpu_usage_limit);
    EXPECT_EQ(3, p.max_cpus);
}

// A venue element without a name attribute compares equal to an empty host venue, so it takes over
// like a named match: the limit of 50 is reset to 100, max_cpus is 2, and the later 5 is not
// reached.
TEST(GlobalPrefs, UnnamedVenueMatchesAnEmptyHostVenue) {
    GLOBAL_PREFS p;
    ASSERT_EQ(0, parse_prefs("<cpu_usage_limit>50</cpu_usage_limit>\n"
                             "<venue>\n<max_cpus>2</max_cpus>\n</venue>\n<max_cpus>5</max_cpus>\n",
                             p, ""));
    EXPECT_EQ(100, p.cpu_usage_limit);
    EXPECT_EQ(2, p.max_cpus);
}

// One day_prefs body and the windows expected from it. The hours are compared just when the
// matching present flag is true; the zeros in other rows are fillers.
struct DAY_CASE {
    const char* name;
    const char* body;
    bool cpu_present;
    double cpu_start, cpu_end;
    bool net_present;
    double net_start, net_end;
};

// Has to stay in the same namespace as DAY_CASE, or GoogleTest would not find it.
void PrintTo(const DAY_CASE& c, std::ostream* os) { *os << c.name; }

// A window is stored when its two hours differ, and a missing hour counts as 0: an end hour of 6
// alone gives 0 to 6, while 8 to 8 gives nothing. The day number must lie in 0 to 6; with 7, or
// with none, the element is read but sets no window.
const DAY_CASE day_cases[] = {
    {"cpu_window", "<day_of_week>2</day_of_week><start_hour>8.5</start_hour><end_hour>17</end_hour>",
     true, 8.5, 17, false, 0, 0},
    {"net_window", "<day_of_week>2</day_of_week><net_start_hour>1</net_start_hour>"
                   "<net_end_hour>5</net_end_hour>",
     false, 0, 0, true, 1, 5},
    {"only_end_hour", "<day_of_week>2</day_of_week><end_hour>6</end_hour>", true, 0, 6, false, 0, 0},
    {"day_out_of_range", "<day_of_week>7</day_of_week><start_hour>1</start_hour><end_hour>2</end_hour>",
     false, 0, 0, false, 0, 0},
    {"no_day_number", "<start_hour>1</start_hour><end_hour>2</end_hour>", false, 0, 0, false, 0, 0},
    {"equal_hours_set_nothing",
     "<day_of_week>2</day_of_week><start_hour>8</start_hour><end_hour>8</end_hour>", false, 0, 0,
     false, 0, 0},
};

class DayPrefs : public testing::TestWithParam<DAY_CASE> {};

TEST_P(DayPrefs, SetTheWindowsOfOneDay) {
    const DAY_CASE& c = GetParam();
    GLOBAL_PREFS p;
    // The max_cpus element after the day shows that the day's end tag was consumed and that
    // parsing went on, also for a day that was dropped.
    ASSERT_EQ(0, parse_prefs(std::string("<day_prefs>") + c.body + "</day_prefs>\n<max_cpus>1</max_cpus>\n", p));
    EXPECT_EQ(1, p.max_cpus);
    // All seven days are checked, so a window stored under the wrong day is caught too.
    for (int day = 0; day < 7; day++) {
        SCOPED_TRACE(day);
        const HOUR_WINDOW& cpu = p.cpu_times.days[day];
        const HOUR_WINDOW& net = p.net_times.days[day];
        // Rows that expect a window must use day 2, since the day is fixed here and not part of
        // the case.
        bool is_day = day == 2;
        EXPECT_EQ(is_day && c.cpu_present, cpu.present);
        EXPECT_EQ(is_day && c.net_present, net.present);
        if (is_day && c.cpu_present) {
            EXPECT_EQ(c.cpu_start, cpu.start_hour);
            EXPECT_EQ(c.cpu_end, cpu.end_hour);
        }
        if (is_day && c.net_present) {
            EXPECT_EQ(c.net_start, net.start_hour);
            EXPECT_EQ(c.net_end, net.end_hour);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DayPrefs, testing::ValuesIn(day_cases),
                         [](const testing::TestParamInfo<DAY_CASE>& info) {
                             return std::string(info.param.name);
                         });

// An unknown element inside day_prefs is skipped together with its children, and the hours after
// it still count, so day 0 gets its window.
TEST(GlobalPrefs, UnknownDayElementIsSkippedWithAWarning) {
    GLOBAL_PREFS p;
    testing::internal::CaptureStderr();
    int retval = parse_prefs("<day_prefs><day_of_week>0</day_of_week><odd><x/></odd>"
                             "<start_hour>1</start_hour><end_hour>2</end_hour></day_prefs>\n",
                             p);
    // The capture is ended before the assertion. A failing ASSERT leaves the function at once, and
    // a capture left open would make the next CaptureStderr abort the program.
    std::string messages = testing::internal::GetCapturedStderr();
    ASSERT_EQ(0, retval);
    // The message begins with a time stamp, so the comparison starts at the colon after it.
    EXPECT_THAT(messages, HasSubstr(": Unrecognized XML tag '<odd>' in GLOBAL_PREFS::parse_day; skipping\n"));
    EXPECT_TRUE(p.cpu_times.days[0].present);
}

// Values are stored as they are read, so max_cpus survives the error. A day window is stored once
// its day_prefs element is closed, which is why day 1 stays empty although its start hour was
// read.
TEST(GlobalPrefs, MissingEndTagKeepsWhatWasRead) {
    GLOBAL_PREFS p;
    EXPECT_EQ(E_XML_SYNTAX, parse_text("<global_preferences><max_cpus>3</max_cpus><day_prefs>"
                                       "<day_of_week>1</day_of_week><start_hour>1</start_hour>",
                                       [&](XML_PARSER& xp) { return p.parse(xp, ""); }));
    EXPECT_EQ(3, p.max_cpus);
    EXPECT_FALSE(p.cpu_times.days[1].present);
}

// Each day with at least one window gives one day_prefs element, in ascending order, holding just
// the windows that are present: both for day 0, network for day 3, CPU for day 5. Hours have two
// decimals.
TEST(GlobalPrefs, WriterFormatForDayWindows) {
    GLOBAL_PREFS p;
    p.max_cpus = 4;
    // The members are the present flag, the start hour and the end hour. No parse has run on this
    // record, which is why the output shows network_wifi_only as 0 and not as 1.
    p.cpu_times.days[0] = {true, 8, 17.25};
    p.net_times.days[0] = {true, 1, 2};
    p.net_times.days[3] = {true, 22.5, 23};
    p.cpu_times.days[5] = {true, 9, 10};
    EXPECT_THAT(written(p), HasSubstr("   <network_wifi_only>0</network_wifi_only>\n"
                                      "   <max_cpus>4</max_cpus>\n"
                                      "   <day_prefs>\n      <day_of_week>0</day_of_week>\n"
                                      "      <start_hour>8.00</start_hour>\n"
                                      "      <end_hour>17.25</end_hour>\n"
                                      "      <net_start_hour>1.00</net_start_hour>\n"
                                      "      <net_end_hour>2.00</net_end_hour>\n   </day_prefs>\n"
                                      "   <day_prefs>\n      <day_of_week>3</day_of_week>\n"
                                      "      <net_start_hour>22.50</net_start_hour>\n"
                                      "      <net_end_hour>23.00</net_end_hour>\n   </day_prefs>\n"
                                      "   <day_prefs>\n      <day_of_week>5</day_of_week>\n"
                                      "      <start_hour>9.00</start_hour>\n"
                                      "      <end_hour>10.00</end_hour>\n   </day_prefs>\n"
                                      "</global_preferences>\n"));
}

// The project is written without XML escaping, so the ampersand comes out as it is, and the
// scheduler is not written at all. Finding the text at position 0 proves that nothing comes before
// it.
TEST(GlobalPrefs, WriterStartsWithTheSourceProjectAsStored) {
    GLOBAL_PREFS p;
    strcpy(p.source_project, "a&b");
    strcpy(p.source_scheduler, "never written");
    EXPECT_EQ(0u, written(p).find("<global_preferences>\n   <source_project>a&b</source_project>\n"
                                  "   <mod_time>0.000000</mod_time>\n"));
    EXPECT_THAT(written(p), Not(HasSubstr("never written")));
}

}  // namespace
