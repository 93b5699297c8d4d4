#include <string>
#include <vector>

#include "tests/job/job_file_fixture.h"

namespace {

std::string job_file(const std::string& body) { return "<vbox_job>\n" + body + "\n</vbox_job>\n"; }

// The parts of a stored port forward that the tests compare. nports is left out because rules_of()
// expects it to be 0 in each stored rule.
struct RULE {
    int host_port;
    int guest_port;
    bool is_remote;
};

std::vector<RULE> rules_of(const VBOX_JOB& job) {
    std::vector<RULE> out;
    for (const VBOX_PORT_FORWARD& pf : job.port_forwards) {
        // A run is stored as single rules, so no count may remain. EXPECT_EQ is used since
        // ASSERT_EQ needs a function that returns void.
        EXPECT_EQ(pf.nports, 0);
        out.push_back({pf.host_port, pf.guest_port, pf.is_remote});
    }
    return out;
}

bool operator==(const RULE& a, const RULE& b) {
    return a.host_port == b.host_port && a.guest_port == b.guest_port &&
           a.is_remote == b.is_remote;
}

// googletest prints a RULE through this operator when a comparison fails, for example 5000->80
// remote.
std::ostream& operator<<(std::ostream& os, const RULE& r) {
    return os << r.host_port << "->" << r.guest_port << (r.is_remote ? " remote" : "");
}

void expect_defaults(const VBOX_JOB& job) {
    EXPECT_EQ(job.os_name, "");
    EXPECT_EQ(job.vm_disk_controller_type, "ide");
    EXPECT_EQ(job.vm_disk_controller_model, "PIIX4");
    EXPECT_EQ(job.memory_size_mb, 0);
    EXPECT_EQ(job.job_duration, 0);
    EXPECT_EQ(job.minimum_checkpoint_interval, 600);
    EXPECT_EQ(job.minimum_heartbeat_interval, 600);
    EXPECT_EQ(job.state_query_interval, 30);
    EXPECT_EQ(job.pf_guest_port, 0);
    EXPECT_EQ(job.pf_host_port, 0);
    EXPECT_FALSE(job.enable_network);
    EXPECT_FALSE(job.enable_floppyio);
    EXPECT_FALSE(job.disable_automatic_checkpoints);
    EXPECT_EQ(job.completion_trigger_file, "");
    EXPECT_TRUE(job.port_forwards.empty());
    EXPECT_TRUE(job.copy_to_shared.empty());
    EXPECT_TRUE(job.trickle_trigger_files.empty());
    EXPECT_TRUE(job.intermediate_uploads.empty());
}

}  // namespace

TEST_F(JobFileTest, EmptyJobKeepsDefaults) {
    EXPECT_EQ(parse_text("<vbox_job></vbox_job>"), 0);
    EXPECT_EQ(log, Log{});
    expect_defaults(job);
}

TEST_F(JobFileTest, ReadsEveryElement) {
    const struct {
        const char* element;
        bool VBOX_JOB::*member;
    } flags[] = {
        {"enable_qmol_dataformat", &VBOX_JOB::enable_qmol_dataformat},
        {"enable_network", &VBOX_JOB::enable_network},
        {"network_bridged_mode", &VBOX_JOB::network_bridged_mode},
        {"enable_shared_directory", &VBOX_JOB::enable_shared_directory},
        {"enable_scratch_directory", &VBOX_JOB::enable_scratch_directory},
        {"enable_floppyio", &VBOX_JOB::enable_floppyio},
        {"enable_cache_disk", &VBOX_JOB::enable_cache_disk},
        {"enable_isocontextualization", &VBOX_JOB::enable_isocontextualization},
        {"enable_remotedesktop", &VBOX_JOB::enable_remotedesktop},
        {"enable_kuvo", &VBOX_JOB::enable_kuvo},
        {"enable_graphics_support", &VBOX_JOB::enable_graphics_support},
        {"enable_vm_savestate_usage", &VBOX_JOB::enable_vm_savestate_usage},
        {"disable_automatic_checkpoints", &VBOX_JOB::disable_automatic_checkpoints},
    };
    std::string body =
        "<os_name>Linux26_64</os_name>\n"
        "<vm_disk_controller_type>sata</vm_disk_controller_type>\n"
        "<vm_disk_controller_model>IntelAHCI</vm_disk_controller_model>\n"
        "<memory_size_mb>512</memory_size_mb>\n"
        "<memory_size_mb>2048</memory_size_mb>\n"  // a later element wins
        "<job_duration>1.5e3</job_duration>\n"
        "<minimum_checkpoint_interval>1800</minimum_checkpoint_interval>\n"
        "<minimum_heartbeat_interval>120.5</minimum_heartbeat_interval>\n"
        "<state_query_interval>1</state_query_interval>\n"
        "<fraction_done_filename>progress</fraction_done_filename>\n"
        "<heartbeat_filename>beat</heartbeat_filename>\n"
        "<completion_trigger_file>done &amp; dusted</completion_trigger_file>\n"
        "<temporary_exit_trigger_file>later</temporary_exit_trigger_file>\n"
        "<pf_guest_port>80</pf_guest_port>\n"
        "<pf_host_port>0x1F90</pf_host_port>\n";
    for (const auto& f : flags) body += std::string("<") + f.element + "/>\n";

    EXPECT_EQ(parse_text("<?xml version=\"1.0\"?>\n" + job_file(body)), 0);
    EXPECT_EQ(log, Log{});
    EXPECT_EQ(job.os_name, "Linux26_64");
    EXPECT_EQ(job.vm_disk_controller_type, "sata");
    EXPECT_EQ(job.vm_disk_controller_model, "IntelAHCI");
    EXPECT_EQ(job.memory_size_mb, 2048);
    EXPECT_EQ(job.job_duration, 1500);
    EXPECT_EQ(job.minimum_checkpoint_interval, 1800);
    EXPECT_EQ(job.minimum_heartbeat_interval, 120.5);
    EXPECT_EQ(job.state_query_interval, 1);
    EXPECT_EQ(job.fraction_done_filename, "progress");
    EXPECT_EQ(job.heartbeat_filename, "beat");
    EXPECT_EQ(job.completion_trigger_file, "done & dusted");
    EXPECT_EQ(job.temporary_exit_trigger_file, "later");
    EXPECT_EQ(job.pf_guest_port, 80);
    EXPECT_EQ(job.pf_host_port, 8080);
    for (const auto& f : flags) EXPECT_TRUE(job.*f.member) << f.element;

    // Reading does not clear: a second file only changes what it names.
    write_file("vbox_job.xml", job_file("<os_name/>"));
    EXPECT_EQ(parse_slot(), 0);
    EXPECT_EQ(job.os_name, "");
    EXPECT_EQ(job.memory_size_mb, 2048);

    job.clear_job();
    expect_defaults(job);
    EXPECT_FALSE(job.enable_kuvo);
}

TEST_F(JobFileTest, BooleanForms) {
    // before is put into enable_network ahead of the parse, and after is expected once it is done.
    // Accepted forms start from the opposite value, so that a field left alone would show;
    // declined ones must end with the value they began with.
    struct CASE {
        const char* element;
        bool before;
        bool after;
        Log log;
    };
    // A number counts as true unless it is 0, so 7 sets the flag. With yes, the start tag and the
    // end tag are logged, but the word itself is not.
    const CASE cases[] = {
        {"<enable_network/>", false, true, {}},
        {"<enable_network />", false, true, {}},
        {"<enable_network>1</enable_network>", false, true, {}},
        {"<enable_network>7</enable_network>", false, true, {}},
        {"<enable_network>0</enable_network>", true, false, {}},
        // Declined after its end tag was consumed: one line, field unchanged.
        {"<enable_network></enable_network>", true, true, {unexpected("enable_network")}},
        {"<enable_network></enable_network>", false, false, {unexpected("enable_network")}},
        {"<enable_network>yes</enable_network>", true, true,
         {unexpected("enable_network"), unexpected("/enable_network")}},
    };
    for (const CASE& c : cases) {
        job.enable_network = c.before;
        EXPECT_EQ(parse_text(job_file(c.element)), 0) << c.element;
        EXPECT_EQ(job.enable_network, c.after) << c.element;
        EXPECT_EQ(log, c.log) << c.element;
    }
}

TEST_F(JobFileTest, ValuesThatDoNotConvertKeepTheField) {
    // Values other than the default of 0 show that a declined element keeps the old value and does
    // not reset it.
    job.memory_size_mb = 512;
    job.pf_guest_port = 22;
    // 80x is refused as a whole, not read as 80, and 99999999999 lies above 2147483647, the
    // largest 32-bit int.
    EXPECT_EQ(parse_text(job_file("<memory_size_mb>lots</memory_size_mb>\n"
                                  "<pf_guest_port>80x</pf_guest_port>\n"
                                  "<pf_host_port>99999999999</pf_host_port>")),
              0);
    EXPECT_EQ(job.memory_size_mb, 512);
    EXPECT_EQ(job.pf_guest_port, 22);
    EXPECT_EQ(job.pf_host_port, 0);
    EXPECT_EQ(log, (Log{unexpected("memory_size_mb"), unexpected("/memory_size_mb"),
                        unexpected("pf_guest_port"), unexpected("/pf_guest_port"),
                        unexpected("pf_host_port"), unexpected("/pf_host_port")}));
}

TEST_F(JobFileTest, StrayTextAndUnknownElementsAreLoggedItemByItem) {
    EXPECT_EQ(parse_text(job_file("stray\n<os_name>Linux</os_name>\n"
                                  "<favourite_colour>blue</favourite_colour>\n"
                                  "<port_forward/>")),
              0);
    EXPECT_EQ(job.os_name, "Linux");
    // The known element between the stray items is read in silence. Unlike a known element with a
    // bad value, an unknown one has its text, blue, logged too. A self-closing port_forward is
    // logged as text and adds no rule.
    EXPECT_EQ(log, (Log{unexpected("stray"), unexpected("favourite_colour"), unexpected("blue"),
                        unexpected("/favourite_colour"), unexpected("port_forward/")}));
    EXPECT_TRUE(job.port_forwards.empty());
}

TEST_F(JobFileTest, ListsAppendInFileOrder) {
    // An entry from before the parse must stay in front of the new ones.
    job.copy_to_shared = {"earlier"};
    EXPECT_EQ(parse_text(job_file("<copy_to_shared>input.dat</copy_to_shared>\n"
                                  "<trickle_trigger_file>trickle_a</trickle_trigger_file>\n"
                                  "<copy_to_shared>params.txt</copy_to_shared>\n"
                                  "<intermediate_upload_file>part1</intermediate_upload_file>\n"
                                  "<trickle_trigger_file>trickle_b</trickle_trigger_file>\n"
                                  "<intermediate_upload_file>part2</intermediate_upload_file>")),
              0);
    EXPECT_EQ(log, Log{});
    EXPECT_EQ(job.copy_to_shared,
              (std::vector<std::string>{"earlier", "input.dat", "params.txt"}));
    EXPECT_EQ(job.trickle_trigger_files, (std::vector<std::string>{"trickle_a", "trickle_b"}));
    ASSERT_EQ(job.intermediate_uploads.size(), 2u);
    EXPECT_EQ(job.intermediate_uploads[0].file, "part1");
    EXPECT_EQ(job.intermediate_uploads[1].file, "part2");
    for (const INTERMEDIATE_UPLOAD& u : job.intermediate_uploads) {
        EXPECT_FALSE(u.upload_requested);
        EXPECT_FALSE(u.upload_finished);
    }
}

TEST_F(JobFileTest, PortForwardRules) {
    // Complaints from inside a rule carry this prefix instead of the VBOX_JOB one.
    const std::string pf_log = "VBOX_PORT_FORWARD::parse(): ";
    struct CASE {
        const char* children;
        std::vector<RULE> rules;
        Log log;
    };
    // nports 3 from 5000 to 80 gives 5000->80, 5001->81 and 5002->82, each with the is_remote of
    // the element. Without nports, or with 1, one rule results; -2 yields none and no message. The
    // children may come in either order, and bare text such as host_port between them is logged,
    // not taken as a tag.
    const CASE cases[] = {
        {"<host_port>8080</host_port><guest_port>80</guest_port>", {{8080, 80, false}}, {}},
        {"<is_remote/><guest_port>22</guest_port><host_port>2222</host_port>",
         {{2222, 22, true}}, {}},
        {"<host_port>5000</host_port><guest_port>80</guest_port><nports>3</nports><is_remote>1</is_remote>",
         {{5000, 80, true}, {5001, 81, true}, {5002, 82, true}}, {}},
        {"<host_port>5000</host_port><guest_port>80</guest_port><nports>1</nports>",
         {{5000, 80, false}}, {}},
        {"<host_port>5000</host_port><guest_port>80</guest_port><nports>-2</nports>", {}, {}},
        // Rules without a port are logged and still kept.
        {"<guest_port>80</guest_port>", {{0, 80, false}}, {pf_log + "unspecified host port"}},
        {"<host_port>8080</host_port>", {{8080, 0, false}}, {pf_log + "unspecified guest port"}},
        {"<host_port>8080</host_port>host_port<guest_port>80</guest_port><colour/>",
         {{8080, 80, false}},
         {pf_log + "unexpected text host_port", pf_log + "unexpected text colour/"}},
    };
    for (const CASE& c : cases) {
        job.clear_job();
        const std::string element = std::string("<port_forward>") + c.children + "</port_forward>";
        EXPECT_EQ(parse_text(job_file(element)), 0) << element;
        EXPECT_EQ(rules_of(job), c.rules) << element;
        EXPECT_EQ(log, c.log) << element;
    }
}

TEST_F(JobFileTest, PortForwardRunsAreBounded) {
    // A run stops before a port number would overflow, and the list never
    // grows past one rule per possible port.
    EXPECT_EQ(parse_text(job_file("<port_forward><host_port>2147483646</host_port>"
                                  "<guest_port>1</guest_port><nports>5</nports></port_forward>")),
              0);
    // Five rules are asked for, but 2147483647 is the largest 32-bit int, so the run ends after
    // two.
    EXPECT_EQ(rules_of(job), (std::vector<RULE>{{2147483646, 1, false}, {2147483647, 2, false}}));

    job.clear_job();
    // The first run alone fills the list to MAX_PORT_FORWARDS, so the rule for port 9 finds no
    // room; the parse still returns 0.
    EXPECT_EQ(parse_text(job_file("<port_forward><host_port>1</host_port><guest_port>1</guest_port>"
                                  "<nports>2147483647</nports></port_forward>\n"
                                  "<port_forward><host_port>9</host_port><guest_port>9</guest_port>"
                                  "</port_forward>")),
              0);
    ASSERT_EQ(job.port_forwards.size(), VBOX_JOB::MAX_PORT_FORWARDS);
    // The run starts at port 1 and goes up by one, so entry 65536 has port 65536. A 9 here would
    // mean that the second rule got in.
    EXPECT_EQ(job.port_forwards.back().host_port, 65536);
}
