// Which VMs are kelpvisor's (by name, description and settings folder,
// never by guessing) and the verdict on a VM or medium from its slot.
#include "wrapper/host_survey.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/md5.h"
#include "tests/common/files.h"
#include "tests/common/temp_dir.h"

namespace {

std::string task_name(const std::string& result_name) {
    return "velix_" + md5_hex_of_string(result_name).substr(0, 16);
}

HOST_VM vm(const std::string& name, const std::string& description, const std::string& folder_name,
           bool accessible = true) {
    HOST_VM v;
    v.uuid = "8cb39784-f894-42cc-b3bd-fcb5d2fdfed7";
    v.name = accessible ? name : "";
    v.accessible = accessible;
    v.description = accessible ? description : "";
    v.settings_file = "/host/slots/3/" + folder_name + "/" + folder_name + ".vbox";
    return v;
}

TEST(HostSurvey, OnlyTheNameAndDescriptionOfATaskMakeAVmOurs) {
    const std::string ours = task_name("wu_17_0");
    const struct {
        HOST_VM vm;
        std::string expected;
    } cases[] = {
        {vm(ours, "wu_17_0", ours), ours},
        {vm("velix_standalone", "standalone", "velix_standalone"), "velix_standalone"},
        // Named like a task's, described otherwise: another program's.
        {vm(ours, "wu_17_1", ours), ""},
        {vm("velix_0123456789abcdef", "", "velix_0123456789abcdef"), ""},
        {vm("velix_standalone", "", "velix_standalone"), ""},
        {vm("ubuntu", "wu_17_0", "ubuntu"), ""},
        {vm("velix_0123456789ABCDEF", "", "velix_0123456789ABCDEF"), ""},
        // Its settings somewhere else than <slot>/<name>/<name>.vbox.
        {vm(ours, "wu_17_0", "elsewhere"), ""},
        // Inaccessible: the folder and file name are all there is.
        {vm("", "", ours, false), ours},
        {vm("", "", "velix_nothex0000000000", false), ""},
        {vm("", "", "someone", false), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(our_vm_name(c.vm), c.expected) << c.vm.name << " / " << c.vm.description << " / "
                                                 << c.vm.settings_file;
    }
}

TEST(HostSurvey, VerdictsFollowTheSlot) {
    auto slot = [](bool exists, bool locked, bool finished, bool reused) {
        SLOT_FACTS s;
        s.dir = "/host/slots/3";
        s.exists = exists;
        s.locked = locked;
        s.finished = finished;
        s.reused = reused;
        return s;
    };
    const struct {
        SLOT_FACTS slot;
        bool accessible;
        VERDICT vm;
        VERDICT medium;
    } cases[] = {
        {slot(true, true, false, false), true, VERDICT::in_use, VERDICT::in_use},
        // A slot a kelpvisor holds protects even what VirtualBox cannot read.
        {slot(true, true, true, true), false, VERDICT::in_use, VERDICT::in_use},
        {slot(true, false, false, false), true, VERDICT::waiting, VERDICT::waiting},
        {slot(true, false, true, false), true, VERDICT::left_behind, VERDICT::left_behind},
        {slot(false, false, false, false), true, VERDICT::orphaned, VERDICT::orphaned},
        {slot(true, false, false, true), true, VERDICT::orphaned, VERDICT::waiting},
        {slot(false, false, false, false), false, VERDICT::inaccessible, VERDICT::orphaned},
        {slot(true, false, false, false), false, VERDICT::inaccessible, VERDICT::inaccessible},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vm_verdict(c.slot, c.accessible), c.vm)
            << c.slot.exists << c.slot.locked << c.slot.finished << c.slot.reused << c.accessible;
        EXPECT_EQ(medium_verdict(c.slot, c.accessible), c.medium)
            << c.slot.exists << c.slot.locked << c.slot.finished << c.slot.reused << c.accessible;
    }
    EXPECT_FALSE(removable(VERDICT::in_use));
    EXPECT_FALSE(removable(VERDICT::waiting));
}

// A slot still holds the VM's task when its init data names that task as
// the task itself reads the name (entities decoded, blanks trimmed);
// another name there means the slot holds another task now.
TEST(HostSurvey, ASlotIsReusedOnlyWhenItsInitDataNamesAnotherTask) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string slot = dir.file("3");
    ASSERT_EQ(mkdir(slot.c_str(), 0755), 0);
    const struct {
        const char* init_data;
        bool reused;
    } cases[] = {
        {"<app_init_data>\n<result_name>wu_1&amp;2_0</result_name>\n</app_init_data>\n", false},
        {"<app_init_data>\n<result_name>\n  wu_1&amp;2_0\n</result_name>\n</app_init_data>\n", false},
        {"<app_init_data>\n<result_name>wu_1&amp;2_1</result_name>\n</app_init_data>\n", true},
        {"<app_init_data>\n</app_init_data>\n", false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write_file(slot + "/init_data.xml", c.init_data));
        EXPECT_EQ(look_at_slot(slot, task_name("wu_1&2_0")).reused, c.reused) << c.init_data;
    }
}

// Media by where their files lie and what uses them: only a task's own in
// its slot (or its VM's differencing images) are ours.
TEST(HostSurvey, AMediumIsOursOnlyInATasksSlot) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string slot = dir.file("slots/3"), gone = dir.file("slots/4"), plain = dir.file("other");
    const std::string vm_name = task_name("wu_3");
    for (const std::string& d : {dir.file("slots"), slot, plain}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(slot + "/init_data.xml", "<result_name>wu_3</result_name>\n"));
    VM_ITEM ours;
    ours.vm = vm("", "", vm_name);
    ours.vm.uuid = "aaaaaaaa-0000-0000-0000-000000000003";
    ours.slot = look_at_slot(slot, vm_name);
    ours.verdict = VERDICT::waiting;
    const std::vector<VM_ITEM> vms = {ours};
    auto medium = [](const std::string& location, std::vector<std::string> users) {
        HOST_MEDIUM m;
        m.uuid = "bbbbbbbb-0000-0000-0000-000000000001";
        m.kind = "disk";
        m.location = location;
        m.user_uuids = users;
        return m;
    };
    const std::string our_vm = ours.vm.uuid, foreign_vm = "cccccccc-0000-0000-0000-000000000009";
    const struct {
        HOST_MEDIUM medium;
        bool ours;
        VERDICT verdict;
    } cases[] = {
        {medium(slot + "/vm_image.vdi", {our_vm}), true, VERDICT::waiting},
        {medium(slot + "/" + vm_name + "/Snapshots/{x}.vdi", {our_vm}), true, VERDICT::waiting},
        {medium(slot + "/vm_image.vdi", {our_vm, foreign_vm}), false, VERDICT::in_use},
        {medium(dir.file("projects/p/base.vdi"), {our_vm}), false, VERDICT::in_use},
        {medium("/usr/share/virtualbox/VBoxGuestAdditions.iso", {our_vm}), false, VERDICT::in_use},
        {medium(slot + "/vm_floppy_3.img", {}), true, VERDICT::waiting},
        {medium(gone + "/vm_image_2.vdi", {}), true, VERDICT::orphaned},
        {medium(gone + "/disk.vdi", {}), false, VERDICT::in_use},
        {medium(plain + "/vm_image.vdi", {}), false, VERDICT::in_use},
        {medium(dir.file("gone-folder/vm_image.vdi"), {}), false, VERDICT::in_use},
    };
    for (const auto& c : cases) {
        MEDIUM_ITEM item;
        EXPECT_EQ(survey_medium(c.medium, vms, item), c.ours) << c.medium.location;
        if (c.ours) {
            EXPECT_EQ(item.verdict, c.verdict) << c.medium.location;
        }
    }
}

}  // namespace
