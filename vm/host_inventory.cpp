// Reading VirtualBox's machines and media from its tool's listings.
#include "vm/host_inventory.h"

#include <cctype>
#include <map>
#include <sstream>

#include "support/error_codes.h"
#include "support/str_util.h"
#include "vm/result_codes.h"
#include "vm/vbox_vm.h"

namespace {

// Empty lines are kept, because parse_media_list() takes them as the end of an entry. One trailing
// carriage return is dropped, so that a line holding nothing else counts as empty too.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A double-quoted text starting at `at` with backslash escapes ("\n" is a
// line feed); `at` ends after the closing quote. False when unterminated.
bool read_quoted(const std::string& line, size_t& at, std::string& value) {
    // The caller must have checked that line[at] is the opening quote: the loop steps over it
    // without looking.
    value.clear();
    for (++at; at < line.size(); ++at) {
        char c = line[at];
        if (c == '"') {
            ++at;
            return true;
        }
        if (c == '\\' && at + 1 < line.size()) {
            c = line[++at];
            if (c == 'n') c = '\n';
        }
        value += c;
    }
    return false;
}

// One "key=value" line of the machine-readable form; key and value may be
// quoted. False for a line of another form.
bool read_pair(const std::string& line, std::string& key, std::string& value) {
    size_t at = 0;
    if (line.empty()) return false;
    if (line[0] == '"') {
        if (!read_quoted(line, at, key)) return false;
    } else {
        // An unquoted key ends at the first equals sign, so the value may hold more of them. A
        // quoted key may hold them itself.
        at = line.find('=');
        if (at == std::string::npos) return false;
        key = line.substr(0, at);
    }
    // After a quoted key, at stands behind the closing quote: for "SATA-0-0"="/d.vdi" it is 10,
    // the index of the equals sign. The size test covers a line that ends with the key.
    if (at >= line.size() || line[at] != '=') return false;
    ++at;
    if (at < line.size() && line[at] == '"') return read_quoted(line, at, value);
    value = line.substr(at);
    return true;
}

// "<controller>-<port>-<device>" when `key` is `prefix` followed by two
// dash-separated numbers; false otherwise.
bool numbered_place(const std::string& key, const std::string& prefix) {
    if (key.compare(0, prefix.size(), prefix) != 0) return false;
    int dashes = 0;
    bool digit_after_dash = false;
    for (size_t i = prefix.size(); i < key.size(); ++i) {
        if (key[i] == '-') {
            // Digits are required between the two dashes, so "SATA--0" fails. The dash right after
            // the prefix is exempt, having no number before it.
            if (i > prefix.size() && !digit_after_dash) return false;
            ++dashes;
            digit_after_dash = false;
        } else if (isdigit(static_cast<unsigned char>(key[i]))) {
            digit_after_dash = true;
        } else {
            return false;
        }
    }
    // The dash count is tested first, which ensures that key[prefix.size()] exists. That last test
    // keeps similar names apart: for the prefix "SATA", "SATA-1-0" matches, but "SATA1-1-0"
    // belongs to another controller.
    return dashes == 2 && digit_after_dash && key[prefix.size()] == '-';
}

// The value after "Label:" and blanks, or false when `line` has another label.
bool labelled(const std::string& line, const char* label, std::string& value) {
    std::string start = std::string(label) + ":";
    // The label must start the line, so "Parent UUID:" is not taken for "UUID:".
    if (line.compare(0, start.size(), start) != 0) return false;
    value = line.substr(start.size());
    trim_spaces(value);
    return true;
}

// The UUID in "name (UUID: <uuid>)"; empty without one.
std::string user_uuid(const std::string& text) {
    size_t mark = text.rfind("(UUID: ");
    if (mark == std::string::npos) return "";
    // 7 is the length of the mark. In "web (UUID: ab12)" the mark is at 4, start is 11 and end 15,
    // which gives "ab12".
    size_t start = mark + 7;
    size_t end = text.find(')', start);
    return end == std::string::npos ? "" : text.substr(start, end - start);
}

}  // namespace

// Takes lines of the form "name" {uuid} and skips others, such as warnings. Searching for the
// braces from the end lets a name contain braces, and the closing one must be the line's last
// character. The test against open + 2 rejects an empty pair.
std::vector<std::string> parse_vm_list(const std::string& output) {
    std::vector<std::string> uuids;
    for (const std::string& line : lines_of(output)) {
        size_t open = line.rfind('{');
        size_t close = line.rfind('}');
        if (line.empty() || line[0] != '"' || open == std::string::npos || close == std::string::npos ||
            close < open + 2 || close + 1 != line.size()) {
            continue;
        }
        uuids.push_back(line.substr(open + 1, close - open - 1));
    }
    return uuids;
}

// Returns false when no UUID line is found. Lines that aren't pairs are skipped, and other missing
// keys give empty fields.
bool parse_vm_info(const std::string& output, HOST_VM& vm) {
    vm = HOST_VM();
    std::map<std::string, std::string> values;
    // The pairs keep the order of the output and repeated keys, for the controllers, snapshots and
    // attachments; the map serves lookups by name, where emplace keeps the first value of a
    // repeated key.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& line : lines_of(output)) {
        std::string key, value;
        if (!read_pair(line, key, value)) continue;
        pairs.emplace_back(key, value);
        values.emplace(key, value);
    }
    if (!values.count("UUID")) return false;
    vm.uuid = values["UUID"];
    vm.name = values["name"];
    vm.accessible = vm.name != "<inaccessible>";
    if (!vm.accessible) vm.name.clear();
    vm.settings_file = values["CfgFile"];
    vm.description = values["description"];
    vm.state = values["VMState"];
    for (const auto& pair : pairs) {
        const std::string& key = pair.first;
        // 21 and 12 are the lengths of the two prefixes. Matching only the prefix takes in
        // numbered keys such as storagecontrollername0 and SnapshotUUID-1.
        if (key.compare(0, 21, "storagecontrollername") == 0) vm.controllers.push_back(pair.second);
        if (key.compare(0, 12, "SnapshotUUID") == 0) vm.snapshot_uuids.push_back(pair.second);
    }
    // Needs the complete controller list, hence a second pass over the pairs: attachment keys
    // start with the controller's own name.
    for (const std::string& controller : vm.controllers) {
        for (const auto& pair : pairs) {
            if (!numbered_place(pair.first, controller)) continue;
            const std::string& path = pair.second;
            if (path == "none" || path == "emptydrive") continue;
            std::string place = pair.first.substr(controller.size());
            // For the controller "SATA" and the key "SATA-0-0", place is "-0-0" and the image's
            // UUID is looked up under "SATA-ImageUUID-0-0". A missing key gives an empty UUID.
            vm.attachments.push_back({controller, path, values[controller + "-ImageUUID" + place]});
        }
    }
    return true;
}

// Reads the form of showvminfo meant for people; vm_info() needs it for machines that are
// inaccessible. Empty when no line has the label.
std::string parse_config_file(const std::string& output) {
    std::string value;
    for (const std::string& line : lines_of(output)) {
        if (labelled(line, "Config file", value)) return value;
    }
    return "";
}

// Builds one medium at a time from its labelled lines. An entry ends at an empty line, at the next
// UUID line or at the end of the output, and one without a UUID is dropped.
std::vector<HOST_MEDIUM> parse_media_list(const std::string& output, const std::string& kind) {
    std::vector<HOST_MEDIUM> media;
    HOST_MEDIUM medium;
    bool in_users = false;
    auto finish = [&] {
        if (!medium.uuid.empty()) media.push_back(medium);
        medium = HOST_MEDIUM();
        medium.kind = kind;
        in_users = false;
    };
    // Nothing is stored yet, so this call only sets the kind of the first medium.
    finish();
    for (const std::string& line : lines_of(output)) {
        std::string value;
        if (line.empty()) {
            finish();
        } else if (labelled(line, "UUID", value)) {
            if (!medium.uuid.empty()) finish();
            medium.uuid = value;
        } else if (labelled(line, "Location", value)) {
            medium.location = value;
        } else if (labelled(line, "State", value)) {
            medium.accessible = value != "inaccessible";
        } else if (labelled(line, "In use by VMs", value) || labelled(line, "Usage", value)) {
            // Further users follow on indented lines without a label, so the flag stays set until
            // another kind of line or the end of the entry. It is set even when this line itself
            // names no UUID.
            in_users = true;
            if (!user_uuid(value).empty()) medium.user_uuids.push_back(user_uuid(value));
        } else if (in_users && isspace(static_cast<unsigned char>(line[0])) && !user_uuid(line).empty()) {
            medium.user_uuids.push_back(user_uuid(line));
        } else {
            in_users = false;
        }
    }
    // The last entry need not be followed by an empty line.
    finish();
    return media;
}

// The runner's status covers only a failed start or a time-out; it is 0 whatever the program's
// exit status. The tool's own failures are therefore read from the result code in its output.
int HOST_INVENTORY::run(const vboxmanage::VBOX_CALL& call, std::string& output) {
    output.clear();
    int result = runner_.run(vboxmanage::vbox_command(call), output).status;
    if (result) return result;
    return vboxmanage::result_code_in_output(output);
}

int HOST_INVENTORY::vm_info(const std::string& uuid, HOST_VM& vm) {
    std::string output;
    int result = run(vboxmanage::VBOX_CALL("host report").words("showvminfo").quoted(uuid).words("--machinereadable"),
                     output);
    if (result) return result;
    if (!parse_vm_info(output, vm)) return E_ABSENT;
    if (vm.accessible) return 0;
    // For an inaccessible machine the settings file is taken from a second run without
    // --machinereadable, which replaces the value read above.
    result = run(vboxmanage::VBOX_CALL("host report").words("showvminfo").quoted(uuid), output);
    if (result) return result;
    vm.settings_file = parse_config_file(output);
    return 0;
}

// One showvminfo run per listed machine. Any error but a vanished machine ends the listing, and
// vms then holds only the machines read before it.
int HOST_INVENTORY::list_vms(std::vector<HOST_VM>& vms) {
    vms.clear();
    std::string output;
    int result = run(vboxmanage::VBOX_CALL("host report").words("list vms"), output);
    if (result) return result;
    for (const std::string& uuid : parse_vm_list(output)) {
        HOST_VM vm;
        result = vm_info(uuid, vm);
        // A machine unregistered since the list was taken is simply gone.
        if (result == vboxmanage::VBOX_E_OBJECT_NOT_FOUND) continue;
        if (result) return result;
        vms.push_back(vm);
    }
    return 0;
}

// Lists the three kinds in turn, marking each medium with its kind. The first failing listing ends
// the work and leaves the media of the earlier kinds in place, so the list is complete only when 0
// is returned.
int HOST_INVENTORY::list_media(std::vector<HOST_MEDIUM>& media) {
    media.clear();
    const struct {
        const char* list;
        const char* kind;
    } kinds[] = {{"hdds", "disk"}, {"dvds", "dvd"}, {"floppies", "floppy"}};
    for (const auto& kind : kinds) {
        std::string output;
        int result = run(vboxmanage::VBOX_CALL("host report").words("list").words(kind.list), output);
        if (result) return result;
        for (const HOST_MEDIUM& medium : parse_media_list(output, kind.kind)) media.push_back(medium);
    }
    return 0;
}
