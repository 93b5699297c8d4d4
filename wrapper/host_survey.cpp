// Judging what VirtualBox holds: which machines and media are kelpvisor's,
// where their slots are and what became of them.
#include "wrapper/host_survey.h"

#include <ftw.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>

#include "initdata/app_init_data.h"
#include "support/file_util.h"
#include "wrapper/task_names.h"

namespace {

// What a task names its VM's media in its slot (see the VM start-up).
bool task_medium_name(const std::string& name) {
    auto numbered = [&](const std::string& stem, const std::string& extension) {
        if (name.size() <= stem.size() + 1 + extension.size()) return false;
        if (name.compare(0, stem.size() + 1, stem + "_") != 0) return false;
        if (name.compare(name.size() - extension.size(), extension.size(), extension) != 0) return false;
        for (size_t i = stem.size() + 1; i < name.size() - extension.size(); ++i) {
            if (!isdigit(static_cast<unsigned char>(name[i]))) return false;
        }
        return true;
    };
    return name == "vm_image.vdi" || name == "vm_cache.vdi" || name == "vm_isocontext.iso" ||
           name == "vm_floppy.img" || numbered("vm_image", ".vdi") || numbered("vm_floppy", ".img");
}

// The name a task gives its VM: "velix_" and 16 lower-case hexadecimal
// digits, or "velix_standalone".
bool task_vm_name_shape(const std::string& name) {
    if (name == STANDALONE_VM_NAME) return true;
    if (name.size() != 22 || name.compare(0, 6, "velix_") != 0) return false;
    for (size_t i = 6; i < name.size(); ++i) {
        if (!isdigit(static_cast<unsigned char>(name[i])) && (name[i] < 'a' || name[i] > 'f')) return false;
    }
    return true;
}

std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool all_digits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

bool is_directory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The result name in the slot's init_data.xml, read as the task reads it;
// false without a readable file or a name.
bool slot_result_name(const std::string& dir, std::string& name) {
    FILE* file = fopen((dir + "/init_data.xml").c_str(), "re");
    if (!file) return false;
    APP_INIT_DATA aid;
    int result = parse_init_data_file(file, aid);
    fclose(file);
    if (result != 0 || aid.result_name[0] == 0) return false;
    name = aid.result_name;
    return true;
}

double tree_bytes_total = 0;

int add_entry(const char*, const struct stat* info, int, struct FTW*) {
    tree_bytes_total += static_cast<double>(info->st_blocks) * 512.0;
    return 0;
}

// The disk space the files below `path` take (allocated blocks); 0 when
// it does not exist.
double tree_bytes(const std::string& path) {
    tree_bytes_total = 0;
    if (!path.empty()) nftw(path.c_str(), add_entry, 16, FTW_PHYS);
    return tree_bytes_total;
}

// The VM folder holds the settings file: <slot>/<name>/<name>.vbox.
bool settings_in_vm_folder(const std::string& settings_file, const std::string& name) {
    return base_of(settings_file) == name + ".vbox" && base_of(parent_of(settings_file)) == name &&
           !parent_of(parent_of(settings_file)).empty();
}

// A folder with a task's files in it (or that held one).
bool looks_like_slot(const std::string& dir) {
    for (const char* file : {"velix_lockfile", "vbox_job.xml", "init_data.xml", "velix_finish_called"}) {
        if (path_exists((dir + "/" + file).c_str())) return true;
    }
    return false;
}

// What each verdict is called in the report (text and JSON key), how
// strongly it protects (a medium shared by several VMs gets the most
// protective verdict of theirs) and whether --host-clean removes it; in
// the order of VERDICT.
struct VERDICT_ROW {
    VERDICT verdict;
    const char* text;
    const char* key;
    int protection;
    bool removable;
};
constexpr VERDICT_ROW verdict_rows[] = {
    {VERDICT::in_use, "in use", "in_use", 4, false},
    {VERDICT::waiting, "waiting", "waiting", 3, false},
    {VERDICT::left_behind, "left behind", "left_behind", 2, true},
    {VERDICT::orphaned, "orphaned", "orphaned", 0, true},
    {VERDICT::inaccessible, "inaccessible", "inaccessible", 1, true},
};

const VERDICT_ROW& row_of(VERDICT verdict) {
    for (const VERDICT_ROW& row : verdict_rows) {
        if (row.verdict == verdict) return row;
    }
    return verdict_rows[0];
}

// The slot folder a medium's file lies in as a task's: <slot>/<medium
// name of a task>, or <slot>/<VM name>/Snapshots/<file> (a differencing
// image VirtualBox made for a task's VM); empty for any other place.
std::string medium_slot(const std::string& location) {
    const std::string dir = parent_of(location);
    if (task_medium_name(base_of(location))) return dir;
    if (base_of(dir) == "Snapshots" && task_vm_name_shape(base_of(parent_of(dir)))) {
        return parent_of(parent_of(dir));
    }
    return "";
}

}  // namespace

bool removable(VERDICT verdict) {
    return row_of(verdict).removable;
}

const char* verdict_text(VERDICT verdict) {
    return row_of(verdict).text;
}

const char* verdict_key(VERDICT verdict) {
    return row_of(verdict).key;
}

SLOT_FACTS look_at_slot(const std::string& dir, const std::string& vm_name) {
    SLOT_FACTS slot;
    slot.dir = dir;
    slot.exists = !dir.empty() && is_directory(dir);
    if (!slot.exists) return slot;
    slot.locked = file_lock_held((dir + "/velix_lockfile").c_str());
    slot.finished = path_exists((dir + "/velix_finish_called").c_str());
    std::string result_name;
    if (!vm_name.empty() && slot_result_name(dir, result_name)) slot.reused = task_vm_name(result_name) != vm_name;
    return slot;
}

VERDICT vm_verdict(const SLOT_FACTS& slot, bool accessible) {
    if (slot.exists && slot.locked) return VERDICT::in_use;
    if (!accessible) return VERDICT::inaccessible;
    if (!slot.exists || slot.reused) return VERDICT::orphaned;
    if (slot.finished) return VERDICT::left_behind;
    return VERDICT::waiting;
}

VERDICT medium_verdict(const SLOT_FACTS& slot, bool accessible) {
    if (slot.exists && slot.locked) return VERDICT::in_use;
    if (!slot.exists) return VERDICT::orphaned;
    if (!accessible) return VERDICT::inaccessible;
    if (slot.finished) return VERDICT::left_behind;
    return VERDICT::waiting;
}

std::string our_vm_name(const HOST_VM& vm) {
    std::string name = vm.accessible ? vm.name : base_of(parent_of(vm.settings_file));
    if (!task_vm_name_shape(name) || !settings_in_vm_folder(vm.settings_file, name)) return "";
    if (!vm.accessible) return name;
    bool standalone = name == STANDALONE_VM_NAME;
    if (standalone ? vm.description != "standalone" : task_vm_name(vm.description) != name) return "";
    return name;
}

bool survey_vm(const HOST_VM& vm, VM_ITEM& item) {
    item = VM_ITEM();
    item.name = our_vm_name(vm);
    if (item.name.empty()) return false;
    item.vm = vm;
    item.slot = look_at_slot(parent_of(parent_of(vm.settings_file)), item.name);
    item.verdict = vm_verdict(item.slot, vm.accessible);
    item.disk_bytes = tree_bytes(parent_of(vm.settings_file));
    for (const HOST_ATTACHMENT& a : vm.attachments) {
        struct stat info;
        if (stat(a.medium_path.c_str(), &info) == 0) item.disk_bytes += static_cast<double>(info.st_blocks) * 512.0;
    }
    return true;
}

bool survey_medium(const HOST_MEDIUM& medium, const std::vector<VM_ITEM>& vms, MEDIUM_ITEM& item) {
    item = MEDIUM_ITEM();
    item.medium = medium;
    struct stat info;
    if (stat(medium.location.c_str(), &info) == 0) {
        item.disk_bytes = static_cast<double>(info.st_blocks) * 512.0;
        item.file_device = info.st_dev;
        item.file_inode = info.st_ino;
    }
    const std::string dir = medium_slot(medium.location);
    if (dir.empty()) return false;
    if (medium.user_uuids.empty()) {
        bool known_slot = false;
        for (const VM_ITEM& vm : vms) known_slot = known_slot || vm.slot.dir == dir;
        bool slot_folder = known_slot || (is_directory(dir) ? looks_like_slot(dir) : all_digits(base_of(dir)));
        if (!slot_folder) return false;
        item.slot = look_at_slot(dir, "");
        item.verdict = medium_verdict(item.slot, medium.accessible);
        return true;
    }
    int strongest = -1;
    for (const std::string& user : medium.user_uuids) {
        const VM_ITEM* owner = nullptr;
        for (const VM_ITEM& vm : vms) {
            if (vm.vm.uuid == user) owner = &vm;
        }
        // Only the media a task puts in its slot are its own; the guest
        // additions image, say, is VirtualBox's, and a project's shared
        // base image the project's.
        if (!owner || dir != owner->slot.dir) return false;
        if (row_of(owner->verdict).protection > strongest) {
            strongest = row_of(owner->verdict).protection;
            item.vm_uuid = owner->vm.uuid;
            item.slot = owner->slot;
            item.verdict = owner->verdict;
        }
    }
    return true;
}

int take_survey(HOST_INVENTORY& inventory, HOST_SURVEY& survey) {
    survey = HOST_SURVEY();
    std::vector<HOST_VM> vms;
    int result = inventory.list_vms(vms);
    if (result) return result;
    for (const HOST_VM& vm : vms) {
        VM_ITEM item;
        if (survey_vm(vm, item)) {
            survey.vms.push_back(item);
        } else {
            ++survey.foreign_vms;
        }
    }
    std::vector<HOST_MEDIUM> media;
    result = inventory.list_media(media);
    if (result) return result;
    for (const HOST_MEDIUM& medium : media) {
        MEDIUM_ITEM item;
        if (survey_medium(medium, survey.vms, item)) {
            survey.media.push_back(item);
        } else {
            ++survey.foreign_media;
        }
    }
    return 0;
}
