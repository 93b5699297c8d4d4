// What a volunteer does about the VMs and media tasks left in VirtualBox:
// --host-report judges each item of a prepared host exactly, --host-clean
// --dry-run changes nothing, --host-clean removes exactly what is left
// behind, orphaned or inaccessible, and never anything of a live task (also
// one that starts while it runs) or of another program; a clean-up killed
// half-way is finished by the next one.
#include <string>
#include <vector>

#include "tests/e2e/host_prepared.h"

namespace e2e {
namespace {

class HostCleanTest : public PreparedHostTest {};

TEST_F(HostCleanTest, ReportJudgesEachItemAndCleanRemovesExactlyTheLeftOnes) {
    use_slot("slots/1");
    write_job(basic_job());
    write_guest("heartbeat hb 1\ncpu 5\n");
    start({});
    wait_for_loop();
    const std::string live_vm = vm_info("UUID");
    const std::string live_disk = medium_uuid(slot_ + "/vm_image.vdi");
    PREPARED_HOST host;
    prepare_host(host);
    ASSERT_FALSE(HasFailure()) << vbox("list vms");

    std::string report;
    ASSERT_EQ(this->host({"--host-report"}, report), 0) << report;
    const struct {
        const std::string& uuid;
        const char* verdict;
        const char* key;
    } expected[] = {
        {live_vm, "in use", "in_use"},
        {host.left_vm, "left behind", "left_behind"},
        {host.orphan_vm, "orphaned", "orphaned"},
        {host.inaccessible_vm, "inaccessible", "inaccessible"},
        {live_disk, "in use", "in_use"},
        {host.left_disk, "left behind", "left_behind"},
        {host.orphan_disk, "orphaned", "orphaned"},
        {host.inaccessible_disk, "inaccessible", "inaccessible"},
        {host.deleted_slot_disk, "orphaned", "orphaned"},
    };
    std::string json;
    ASSERT_EQ(this->host({"--host-report", "--json"}, json), 0) << json;
    for (const auto& item : expected) {
        EXPECT_NE(report_line(report, item.uuid).find(std::string(": ") + item.verdict), std::string::npos)
            << item.uuid << " is not " << item.verdict << ":\n" << report;
        EXPECT_EQ(json_verdict(json, item.uuid), item.key) << json;
    }
    EXPECT_NE(report.find("VMs of kelpvisor's tasks: 4\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Media of kelpvisor's tasks: 5\n"), std::string::npos) << report;
    // The guest additions image the live VM uses is VirtualBox's.
    EXPECT_NE(report.find("Not ours (never touched): 2 VMs, 3 media\n"), std::string::npos) << report;
    EXPECT_NE(json.find("\"not_ours\":{\"vms\":2,\"media\":3}"), std::string::npos) << json;
    for (const std::string& foreign : {host.foreign_vm, host.lookalike_vm, host.foreign_disk, host.lookalike_disk}) {
        EXPECT_EQ(report.find(foreign), std::string::npos) << report;
        EXPECT_EQ(json.find(foreign), std::string::npos) << json;
    }
    EXPECT_NE(report_line(report, host.orphan_vm).find("velix_"), std::string::npos);
    EXPECT_NE(report.find("slot: " + slot_dir(3) + " (gone)"), std::string::npos) << report;
    EXPECT_NE(report.find("slot: " + slot_ + " (held by a running kelpvisor)"), std::string::npos) << report;

    // A dry run shows the actions and runs none of them.
    const std::string vms_before = vbox("list vms"), disks_before = vbox("list hdds");
    size_t log_start = service_log().size();
    std::string dry;
    ASSERT_EQ(this->host({"--host-clean", "--dry-run"}, dry), 0) << dry;
    std::vector<std::string> dry_commands = commands_since(log_start);
    for (const std::string& uuid : {host.left_vm, host.orphan_vm, host.inaccessible_vm, host.left_disk,
                                    host.orphan_disk, host.inaccessible_disk, host.deleted_slot_disk}) {
        EXPECT_TRUE(destroying(dry_commands, uuid).empty()) << destroying(dry_commands, uuid)[0];
    }
    EXPECT_EQ(vbox("list vms"), vms_before);
    EXPECT_EQ(vbox("list hdds"), disks_before);
    EXPECT_TRUE(file_exists(slot_dir(2) + "/vm_image.vdi"));
    EXPECT_NE(dry.find("power off VM " + task_vm("task_3") + " {" + host.orphan_vm + "}: not run (dry run)\n"),
              std::string::npos)
        << dry;
    EXPECT_NE(dry.find("Dry run: 3 VMs and 4 media would be removed, 0 skipped, 0 failed commands\n"),
              std::string::npos)
        << dry;

    std::string cleaned;
    ASSERT_EQ(this->host({"--host-clean"}, cleaned), 0) << cleaned;
    EXPECT_NE(cleaned.find("Clean-up: 3 VMs and 4 media removed, 0 skipped, 0 failed commands\n"),
              std::string::npos)
        << cleaned;
    // Every action of the dry run was an action of the clean-up: the lines
    // differ only in their outcome. Only the orphan went another way: once
    // off, with its settings file gone, VirtualBox could no longer read it.
    for (const std::string& line : lines_with(dry, ": not run (dry run)")) {
        std::string action = line.substr(0, line.size() - std::string(": not run (dry run)").size());
        bool orphan_vm = action.find(host.orphan_vm) != std::string::npos && action.find("power off") != 0;
        if (!orphan_vm) {
            EXPECT_NE(cleaned.find(action + ": done\n"), std::string::npos) << action << "\n" << cleaned;
        }
    }
    EXPECT_NE(cleaned.find("unregister inaccessible VM " + task_vm("task_3") + " {" + host.orphan_vm + "}: done\n"),
              std::string::npos)
        << cleaned;
    std::string log = service_log();
    EXPECT_TRUE(in_order(log, {"command: controlvm " + host.orphan_vm + " poweroff",
                               "command: unregistervm " + host.orphan_vm}))
        << log;
    EXPECT_TRUE(in_order(log, {"command: snapshot " + host.left_vm + " delete",
                               "command: storagectl " + host.left_vm + " --name Hard Disk Controller --remove",
                               "command: unregistervm " + host.left_vm + " --delete",
                               "command: closemedium disk " + host.left_disk + " --delete"}))
        << log;
    // Files are deleted only in the slot folder of a finished task.
    EXPECT_EQ(count_of(log, " --delete"), count_of(log, "closemedium disk " + host.left_disk + " --delete") +
                                              count_of(log, "unregistervm " + host.left_vm + " --delete"))
        << log;
    expect_cleaned(host, live_vm, slot_ + "/vm_image.vdi");
    EXPECT_EQ(vm_processes().size(), 1u);

    // A second report finds only the live task; the live task ends well.
    ASSERT_EQ(this->host({"--host-report"}, report), 0) << report;
    EXPECT_NE(report.find("In use: 1, waiting: 0, left behind: 0, orphaned: 0, inaccessible: 0"), std::string::npos)
        << report;
    write_shared("done", "0\n");
    ASSERT_EQ(wait_exit(), 0) << diagnostics();
    std::vector<RECORD> ends = events(is_event("run_end"));
    ASSERT_EQ(ends.size(), 1u) << diagnostics();
    EXPECT_EQ(field(ends[0], "outcome"), "finished");
    EXPECT_EQ(field(ends[0], "exit_status"), "0");
}

// The clean-up judged slot 2 left behind; then, before it took the slot's
// lock, a new task started there. It must skip the slot, and the new task
// runs to its end untouched.
TEST_F(HostCleanTest, ATaskStartedDuringTheCleanUpIsNeverTouched) {
    write_slot(2, "task_2", true);
    const std::string old_vm = build_vm(slot_dir(2), task_vm("task_2"), "task_2");
    const std::string old_disk = medium_uuid(slot_dir(2) + "/vm_image.vdi");
    const std::string release = base_ + "/release";
    set_scenario("service_restarted = 1\nhang = 1 list hdds\nhang_seconds = 600\nhang_release = " + release + "\n");
    pid_t clean = start_host({"--host-clean"}, base_ + "/clean.out");
    ASSERT_TRUE(wait_until([&] { return service_log().find("applied to: list hdds") != std::string::npos; },
                           event_limit))
        << service_log();

    // The client takes the slot for a new task.
    unlink((slot_dir(2) + "/velix_finish_called").c_str());
    unlink((slot_dir(2) + "/init_data.xml").c_str());
    use_slot("slots/2");
    write_job(basic_job());
    write_guest("heartbeat hb 1\ncpu 5\n", "vm_image_2.vdi");
    start({}, {"--vmimage", "2"});
    wait_for_loop();
    const std::string new_vm = vm_info("UUID");
    ASSERT_TRUE(write_file(release, ""));
    EXPECT_EQ(exit_code(clean, event_limit), 0);
    std::string cleaned = read_file(base_ + "/clean.out");
    EXPECT_NE(cleaned.find("skip VM " + task_vm("task_2") + " {" + old_vm + "}: its slot " + slot_dir(2) +
                           " is held by a running kelpvisor\n"),
              std::string::npos)
        << cleaned;
    std::vector<std::string> all = commands_since(0);
    EXPECT_TRUE(destroying(all, old_vm).empty()) << destroying(all, old_vm)[0];
    EXPECT_TRUE(destroying(all, new_vm).empty()) << destroying(all, new_vm)[0];

    write_shared("done", "0\n");
    ASSERT_EQ(wait_exit(), 0) << diagnostics();
    EXPECT_EQ(field(events(is_event("run_end"))[0], "exit_status"), "0");

    // Once the new task has finished, the old VM counts as orphaned (its
    // slot is another task's now) and goes; the slot's files stay.
    ASSERT_EQ(host({"--host-clean"}, cleaned), 0) << cleaned;
    EXPECT_EQ(vbox("list vms").find(old_vm), std::string::npos) << cleaned;
    EXPECT_TRUE(file_exists(slot_dir(2) + "/vm_image.vdi"));
    EXPECT_NE(service_log().find("command: closemedium disk " + old_disk + "\n"), std::string::npos) << service_log();
}

class HostCleanKillTest : public LightHostTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HostCleanKillTest, ASecondRunFinishesTheWork) {
    set_scenario(std::string("service_restarted = 1\n") + GetParam() + "\n");
    std::string printed;
    EXPECT_EQ(host({"--host-clean"}, printed), 128 + SIGKILL) << printed;
    set_scenario("service_restarted = 1\n");
    ASSERT_EQ(host({"--host-clean"}, printed), 0) << printed;
    expect_light_host_cleaned();
}

INSTANTIATE_TEST_SUITE_P(Steps, HostCleanKillTest,
                         ::testing::Values("kill = 1 controlvm after", "kill = 1 snapshot before",
                                           "kill = 1 storagectl after", "kill = 1 unregistervm after",
                                           "kill = 1 closemedium before", "kill = 2 closemedium after"));

// A task between runs whose result name needs an entity in init_data.xml
// (and has blanks around it there) is judged by the name as the task reads
// it: waiting, and left alone by the clean-up.
TEST_F(HostCleanTest, AWaitingTaskIsKnownByItsResultNameAsTheTaskReadsIt) {
    write_slot(6, "\n  wu_1&amp;2_0  \n", false);
    const std::string vm = build_vm(slot_dir(6), task_vm("wu_1&2_0"), "wu_1&2_0");
    const std::string disk = medium_uuid(slot_dir(6) + "/vm_image.vdi");
    std::string json;
    ASSERT_EQ(host({"--host-report", "--json"}, json), 0) << json;
    EXPECT_EQ(json_verdict(json, vm), "waiting") << json;
    EXPECT_EQ(json_verdict(json, disk), "waiting") << json;
    std::string printed;
    ASSERT_EQ(host({"--host-clean"}, printed), 0) << printed;
    EXPECT_EQ(info(vm, "VMState"), "poweroff") << vbox("list vms");
    EXPECT_FALSE(medium_uuid(slot_dir(6) + "/vm_image.vdi").empty()) << vbox("list hdds");
}

}  // namespace
}  // namespace e2e
