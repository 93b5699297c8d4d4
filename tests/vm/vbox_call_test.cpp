// A VBoxManage call: the argument list the tool receives and the command
// line the logs show for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vm/vbox_call.h"

namespace {

using vboxmanage::VBOX_CALL;

struct CASE {
    VBOX_CALL call;
    std::vector<std::string> argv;
    const char* shown;
};

TEST(VboxCallTest, ArgumentsGoToTheToolAsBuiltAndTheLineShowsThemQuoted) {
    const CASE cases[] = {
        {VBOX_CALL("x").words("controlvm").quoted("velix_vm").words("pause"),
         {"VBoxManage", "-q", "controlvm", "velix_vm", "pause"},
         "VBoxManage -q controlvm \"velix_vm\" pause"},
        {VBOX_CALL("x").words("modifyvm").quoted("vm").words("--acpi on  --ioapic on").end_blank(),
         {"VBoxManage", "-q", "modifyvm", "vm", "--acpi", "on", "--ioapic", "on"},
         "VBoxManage -q modifyvm \"vm\" --acpi on --ioapic on "},
        {VBOX_CALL("x").words("--setuuid").quoted("").words("--medium").quoted("/slot dir/a \"b\" $c `d` \\e"),
         {"VBoxManage", "-q", "--setuuid", "", "--medium", "/slot dir/a \"b\" $c `d` \\e"},
         "VBoxManage -q --setuuid \"\" --medium \"/slot dir/a \\\"b\\\" \\$c \\`d\\` \\\\e\""},
        {VBOX_CALL("x").words("snapshot").quoted("vm").words("take").arg("velix_12"),
         {"VBoxManage", "-q", "snapshot", "vm", "take", "velix_12"},
         "VBoxManage -q snapshot \"vm\" take velix_12"},
        {VBOX_CALL("x").words("--version").end_blank(), {"VBoxManage", "-q", "--version"}, "VBoxManage -q --version "},
    };
    for (const CASE& c : cases) {
        COMMAND command = vboxmanage::vbox_command(c.call);
        EXPECT_EQ(c.argv, command.argv) << c.shown;
        EXPECT_EQ(c.shown, command.shown);
        EXPECT_EQ(c.shown, vboxmanage::command_line(c.call));
    }
}

TEST(VboxCallTest, TheCommandCarriesTheCallsTimeOut) {
    vboxmanage::CALL_OPTIONS options;
    options.timeout_seconds = 0;
    EXPECT_EQ(0.0, vboxmanage::vbox_command(VBOX_CALL("start VM", options).words("startvm")).timeout_seconds);
    EXPECT_EQ(vboxmanage::DEFAULT_COMMAND_TIMEOUT, vboxmanage::vbox_command(VBOX_CALL("x")).timeout_seconds);
}

}  // namespace
