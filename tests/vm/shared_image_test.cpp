// A shared disk image through the controller's build and removal steps:
// registered once per VirtualBox home and attached with the multi-attach
// type, a changed image released before it is registered anew (or the task
// tried later while the old one is in use), and the removal deleting the
// VM's differencing images and releasing the base only when nothing rests
// on it any more. The build is reached through bring_up (a VM not
// registered, in register-only mode: it ends with E_FILE_OPEN once the VM
// is built), the removal through tear_down.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "support/error_codes.h"
#include "tests/vm/vm_fixture.h"
#include "vm/vm_control.h"

namespace {

const char* const in_use = "VBoxManage: error: Cannot close medium because it has 1 child media\n"
                           "VBoxManage: error: Result code: object in use (0x80bb000c)\n";

const char* const not_registered =
    "VBoxManage: error: Could not find a registered machine named 'velix_vm'\n"
    "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component VirtualBoxWrap\n";

class SharedImageTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        vbox_user_home = slot + "/vbox";
        mkdir(vbox_user_home.c_str(), 0755);
        setenv("HOME", slot.c_str(), 1);
        setenv("VBOX_USER_HOME", vbox_user_home.c_str(), 1);
        settings.image_file = "vm_image.vdi";
        settings.register_only_mode = true;
        job.share_disk_image = true;
        configure();
        fake.answer("--version", "7.0.14r161095\n");
        ASSERT_EQ(0, vm.setup_environment());
        fake.clear();
        mkdir("project", 0755);
        write_file("project/base.vdi", "version one");
        write_file("vm_image.vdi", "<soft_link>project/base.vdi</soft_link>\n");
        char* real = realpath("project/base.vdi", nullptr);
        base = real;
        free(real);
    }

    // Builds the VM `vm_name`, which VirtualBox does not know: bring_up's result.
    int build(const std::string& vm_name) {
        settings.vm_base_name = vm_name;
        configure();
        fake.answer("showvminfo", not_registered);
        capture_log();
        int result = vm.bring_up(false, [] { return false; });
        log();
        return result;
    }

    void tear_down() {
        capture_log();
        vm.tear_down();
        log();
    }

    // The commands of the shared image's steps: those that name the base,
    // the VM's removal and the closing of media.
    Lines shared_steps() const {
        Lines out;
        for (const std::string& a : arguments()) {
            if (a.find(base) != std::string::npos || a.rfind("unregistervm ", 0) == 0 || a.rfind("closemedium ", 0) == 0)
                out.push_back(a);
        }
        return out;
    }

    std::string record() const { return read_file(vbox_user_home + "/kelpvisor_shared_images.txt"); }
    std::string attach_line(const std::string& vm_id) const {
        return "storageattach \"" + vm_id +
               "\" --storagectl \"Hard Disk Controller\" --port 0 --device 0 --type hdd --mtype multiattach --medium \"" +
               base + "\" ";
    }

    SAVED_ENV saved_env_;
    std::string vbox_user_home;
    std::string base;
};

TEST_F(SharedImageTest, TheImageIsRegisteredOncePerHomeAndEachVmAttachesIt) {
    EXPECT_EQ(E_FILE_OPEN, build("velix_vm"));
    EXPECT_EQ(E_FILE_OPEN, build("velix_other"));
    EXPECT_EQ((Lines{"modifymedium disk \"" + base + "\" --type multiattach ", attach_line("velix_vm"),
                     attach_line("velix_other")}),
              shared_steps());
    EXPECT_NE(record().find(" " + base + "\n"), std::string::npos) << record();
}

TEST_F(SharedImageTest, AChangedImageIsReleasedFirstOrTheTaskTriedLater) {
    ASSERT_EQ(E_FILE_OPEN, build("velix_vm"));
    write_file("project/base.vdi", "version two, longer");
    fake.clear();
    fake.answer("closemedium", in_use, 1);
    EXPECT_EQ(VM_RETRY_LATER, build("velix_vm"));
    EXPECT_EQ((Lines{"closemedium disk \"" + base + "\" "}), shared_steps());

    fake.clear();
    EXPECT_EQ(E_FILE_OPEN, build("velix_vm"));
    EXPECT_EQ((Lines{"closemedium disk \"" + base + "\" ", "modifymedium disk \"" + base + "\" --type multiattach ",
                     attach_line("velix_vm")}),
              shared_steps());
    std::string text = record();
    EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n')) << text;
}

TEST_F(SharedImageTest, TheRemovalDeletesTheVmsImagesAndReleasesAnUnusedBase) {
    ASSERT_EQ(E_FILE_OPEN, build("velix_vm"));
    mkdir("velix_vm", 0755);
    mkdir("velix_vm/Snapshots", 0755);
    write_file("velix_vm/Snapshots/{d1}.vdi", "differencing");
    fake.clear();
    fake.answer("closemedium disk \"" + base, in_use, 1);
    tear_down();
    Lines commands = arguments();
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ((Lines{"unregistervm \"velix_vm\" --delete ",
                     "closemedium disk \"" + slot + "/velix_vm/Snapshots/{d1}.vdi\" --delete ",
                     "closemedium disk \"" + base + "\" "}),
              Lines(commands.end() - 3, commands.end()));
    EXPECT_FALSE(record().empty());  // still in use: kept

    remove("velix_vm/Snapshots/{d1}.vdi");
    fake.clear();
    tear_down();
    EXPECT_EQ("closemedium disk \"" + base + "\" ", arguments().back());
    EXPECT_EQ("", record());
    EXPECT_EQ("version one", read_file("project/base.vdi"));
    EXPECT_FALSE(file_exists("velix_vm"));
}

}  // namespace
