#include "wrapper/init_data_to_guest.h"

#include <cstdio>
#include <string>

#include "support/proc_util.h"
#include "support/wrapper_log.h"

namespace {

void append_line(std::string& text, const char* name, const std::string& value) {
    text += name;
    text += value;
    text += '\n';
}

std::string formatted(const char* format, double value) {
    char buffer[64];
    snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// The six "NAME=value\n" lines of the variable form.
std::string init_data_variables(const APP_INIT_DATA& aid) {
    std::string text;
    append_line(text, "VELIX_USERNAME=", aid.user_name);
    append_line(text, "VELIX_AUTHENTICATOR=", aid.authenticator);
    append_line(text, "VELIX_USERID=", std::to_string(aid.userid));
    append_line(text, "VELIX_HOSTID=", std::to_string(aid.hostid));
    append_line(text, "VELIX_USER_TOTAL_CREDIT=", formatted("%.17g", aid.user_total_credit));
    append_line(text, "VELIX_HOST_TOTAL_CREDIT=", formatted("%.17g", aid.host_total_credit));
    return text;
}

}  // namespace

void send_init_data_to_guest(const APP_INIT_DATA& aid, const VBOX_JOB& job, VM_CONTROL& vm) {
    if (!job.enable_floppyio) return;
    std::string text;
    if (job.enable_qmol_dataformat) {
        text = init_data_variables(aid);
    } else if (read_file_to_string("init_data.xml", text, 0, false) != 0) {
        wrapper_log("WARNING: Cannot write init_data.xml to floppy abstration device");
        text.clear();
    }
    vm.floppy_send(text);
}
