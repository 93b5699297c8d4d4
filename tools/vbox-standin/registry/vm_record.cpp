#include "tools/vbox-standin/registry/vm_record.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "tools/vbox-standin/text_util.h"

namespace vbox_standin {
namespace {

std::string number_text(double value) {
    char text[64];
    snprintf(text, sizeof text, "%.6f", value);
    return text;
}

void put(std::string& out, const std::string& key, const std::vector<std::string>& fields) {
    out += key + "=" + join_fields(fields) + "\n";
}

int to_int(const std::string& text) {
    return atoi(text.c_str());
}

// UUIDs name files of the registry, so only the plain form is taken.
bool valid_uuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

std::string VM_RECORD::folder() const {
    return directory_of(settings_file);
}

std::string VM_RECORD::log_dir() const {
    return folder() + "/Logs";
}

std::string VM_RECORD::to_text() const {
    std::string out = "# settings of one virtual machine\n";
    put(out, "uuid", {uuid});
    put(out, "name", {name});
    put(out, "settings", {settings_file});
    put(out, "ostype", {os_type});
    put(out, "description", {description});
    put(out, "memory", {std::to_string(memory_mb)});
    put(out, "cpus", {std::to_string(cpus)});
    put(out, "cpucap", {std::to_string(cpu_cap)});
    put(out, "state", {state});
    put(out, "clock", {number_text(clock)});
    put(out, "nic1", {nic});
    put(out, "cable1", {cable_connected ? "on" : "off"});
    put(out, "nicspeed1", {std::to_string(nic_speed)});
    for (const std::string& rule : nat_rules) put(out, "natpf1", {rule});
    for (const auto& option : options) put(out, "option", {option.first, option.second});
    for (const STORAGE_CONTROLLER& c : controllers) {
        put(out, "controller",
            {c.name, c.bus, c.model, std::to_string(c.port_count), c.host_io_cache});
    }
    for (const ATTACHMENT& a : attachments) {
        put(out, "attachment",
            {a.controller, std::to_string(a.port), std::to_string(a.device), a.type, a.medium_uuid,
             a.medium_path});
    }
    for (const SHARED_FOLDER& s : shared_folders) put(out, "sharedfolder", {s.name, s.host_path});
    for (const BANDWIDTH_GROUP& b : bandwidth_groups) {
        put(out, "bwgroup", {b.name, b.type, b.limit});
    }
    for (const SNAPSHOT& s : snapshots) {
        put(out, "snapshot",
            {s.uuid, s.parent, s.name, number_text(s.clock), s.online ? "1" : "0"});
    }
    put(out, "currentsnapshot", {current_snapshot});
    return out;
}

bool VM_RECORD::from_text(const std::string& text) {
    *this = VM_RECORD();
    for (const std::string& raw : split(text, '\n')) {
        std::string line = raw;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        size_t equals = line.find('=');
        if (equals == std::string::npos) return false;
        std::string key = line.substr(0, equals);
        std::vector<std::string> f = split_fields(line.substr(equals + 1));
        const std::string& v = f[0];
        if (key == "uuid")
            uuid = v;
        else if (key == "name")
            name = v;
        else if (key == "settings")
            settings_file = v;
        else if (key == "ostype")
            os_type = v;
        else if (key == "description")
            description = v;
        else if (key == "memory")
            memory_mb = to_int(v);
        else if (key == "cpus")
            cpus = to_int(v);
        else if (key == "cpucap")
            cpu_cap = to_int(v);
        else if (key == "state")
            state = v;
        else if (key == "clock")
            clock = atof(v.c_str());
        else if (key == "nic1")
            nic = v;
        else if (key == "cable1")
            cable_connected = v == "on";
        else if (key == "nicspeed1")
            nic_speed = atoll(v.c_str());
        else if (key == "natpf1")
            nat_rules.push_back(v);
        else if (key == "option" && f.size() == 2)
            options[f[0]] = f[1];
        else if (key == "controller" && f.size() == 5) {
            controllers.push_back({f[0], f[1], f[2], to_int(f[3]), f[4]});
        } else if (key == "attachment" && f.size() == 6) {
            attachments.push_back({f[0], to_int(f[1]), to_int(f[2]), f[3], f[4], f[5]});
        } else if (key == "sharedfolder" && f.size() == 2) {
            shared_folders.push_back({f[0], f[1]});
        } else if (key == "bwgroup" && f.size() == 3) {
            bandwidth_groups.push_back({f[0], f[1], f[2]});
        } else if (key == "snapshot" && f.size() == 5) {
            snapshots.push_back({f[0], f[1], f[2], atof(f[3].c_str()), f[4] == "1"});
        } else if (key == "currentsnapshot")
            current_snapshot = v;
        else
            return false;
    }
    return valid_uuid(uuid) && !name.empty();
}

STORAGE_CONTROLLER* VM_RECORD::find_controller(const std::string& controller_name) {
    for (STORAGE_CONTROLLER& c : controllers) {
        if (c.name == controller_name) return &c;
    }
    return nullptr;
}

SNAPSHOT* VM_RECORD::find_snapshot(const std::string& name_or_uuid) {
    for (SNAPSHOT& s : snapshots) {
        if (s.uuid == name_or_uuid) return &s;
    }
    for (SNAPSHOT& s : snapshots) {
        if (s.name == name_or_uuid) return &s;
    }
    return nullptr;
}

const SHARED_FOLDER* VM_RECORD::find_shared_folder(const std::string& folder_name) const {
    for (const SHARED_FOLDER& s : shared_folders) {
        if (s.name == folder_name) return &s;
    }
    return nullptr;
}

BANDWIDTH_GROUP* VM_RECORD::find_bandwidth_group(const std::string& group_name) {
    for (BANDWIDTH_GROUP& b : bandwidth_groups) {
        if (b.name == group_name) return &b;
    }
    return nullptr;
}

}  // namespace vbox_standin
