// VBOX_BASE: construction, the slot-directory helpers, version comparison
// and floppy channel access.
#include "vm/vbox_base.h"

#include <unistd.h>

#include "support/file_util.h"
#include "support/number_util.h"
#include "vm/number_text.h"

VBOX_BASE::VBOX_BASE() : runner(&process_runner()) {}

VBOX_BASE::~VBOX_BASE() = default;

namespace {

bool read_slot_dir(std::string& dir) {
    char buffer[256];
    dir.clear();
    if (!getcwd(buffer, sizeof buffer)) return false;
    dir = buffer;
    return !dir.empty();
}

}  // namespace

std::string slot_path(const char* name) {
    std::string slot;
    if (!read_slot_dir(slot)) return name;
    return slot + "/" + name;
}

bool VBOX_BASE::get_slot_dir(std::string& dir) {
    return read_slot_dir(dir);
}

bool VBOX_BASE::vbox_file_exists() {
    std::string slot;
    if (!get_slot_dir(slot)) return false;
    std::string path = slot + "/" + vm_base_name + "/" + vm_base_name + ".vbox";
    return path_exists(path.c_str());
}

bool VBOX_BASE::version_newer_than(int major, int minor, int release) {
    int have[3];
    return read_separated_ints(vbox_version.c_str(), "..", have) && ::version_newer_than(have, major, minor, release);
}

int VBOX_BASE::floppy_send(const std::string& data) {
    if (!job.enable_floppyio || !floppy_channel) return 1;
    floppy_channel->send(data);
    return 0;
}

int VBOX_BASE::floppy_receive(std::string& data) {
    if (!job.enable_floppyio || !floppy_channel) return 1;
    data = floppy_channel->receive();
    return 0;
}
