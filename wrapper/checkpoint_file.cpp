#include "wrapper/checkpoint_file.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "runtime/velix_api.h"
#include "support/error_codes.h"
#include "support/file_util.h"
#include "support/text_stream.h"
#include "support/wrapper_log.h"
#include "support/xml_parser.h"
#include "vm/vbox_base.h"

namespace {

const char checkpoint_file[] = "vbox_checkpoint.xml";
const char webapi_file[] = "vbox_webapi.xml";
const char remote_desktop_file[] = "vbox_remote_desktop.xml";

// Writes `name` through a temporary file beside it that is flushed,
// synced and renamed over it. On any failure the temporary file is
// removed and `name` is left as it was.
template <typename... ARGS>
void replace_file(const char* name, const char* format, ARGS... args) {
    std::string temporary = std::string(name) + ".tmp";
    FILE* file = open_file_retrying(temporary.c_str(), "w");
    if (!file) return;
    TEXT_STREAM out;
    out.bind_file(file);
    bool written = out.print(format, args...) >= 0;
    written = fflush(file) == 0 && written;
    written = fsync(fileno(file)) == 0 && written;
    written = fclose(file) == 0 && written;
    if (!written || rename(temporary.c_str(), name) != 0) unlink(temporary.c_str());
}

// The elements of the file after its root tag, up to the end tag.
int read_checkpoint_elements(XML_PARSER& xp, VBOX_CHECKPOINT& checkpoint) {
    while (!xp.next_item()) {
        if (xp.item_is_tag()) {
            if (xp.tag_is("/vbox_checkpoint")) return 0;
            if (xp.read_double_element("elapsed_time", checkpoint.elapsed_time)) continue;
            if (xp.read_double_element("cpu_time", checkpoint.cpu_time)) continue;
            if (xp.read_int_element("webapi_port", checkpoint.webapi_port)) continue;
            if (xp.read_int_element("remote_desktop_port", checkpoint.remote_desktop_port)) continue;
        }
        wrapper_log("VBOX_CHECKPOINT::parse(): unexpected text %s", xp.item);
    }
    return E_XML_SYNTAX;
}

}  // namespace

int VBOX_CHECKPOINT::parse() {
    FILE* file = open_file_retrying(checkpoint_file, "r");
    if (!file) return E_FILE_OPEN;
    TEXT_STREAM in;
    in.bind_file(file);
    XML_PARSER xp(&in);
    int result = xp.expect_root_tag("vbox_checkpoint") ? read_checkpoint_elements(xp, *this) : E_XML_SYNTAX;
    fclose(file);
    return result;
}

int VBOX_CHECKPOINT::write() {
    replace_file(checkpoint_file,
                 "<vbox_checkpoint>\n"
                 "    <elapsed_time>%f</elapsed_time>\n"
                 "    <cpu_time>%f</cpu_time>\n"
                 "    <webapi_port>%d</webapi_port>\n"
                 "    <remote_desktop_port>%d</remote_desktop_port>\n"
                 "</vbox_checkpoint>\n",
                 elapsed_time, cpu_time, webapi_port, remote_desktop_port);
    if (!path_exists(webapi_file)) {
        replace_file(webapi_file, "<webapi>\n  <host_port>%d</host_port>\n</webapi>\n", webapi_port);
    }
    if (!path_exists(remote_desktop_file)) {
        replace_file(remote_desktop_file, "<remote_desktop>\n  <host_port>%d</host_port>\n</remote_desktop>\n",
                     remote_desktop_port);
    }
    return 0;
}

int VBOX_CHECKPOINT::update(double elapsed_seconds, double cpu_seconds) {
    elapsed_time = elapsed_seconds;
    cpu_time = cpu_seconds;
    return write();
}

void report_web_graphics(VBOX_BASE& vm) {
    if (vm.job.pf_host_port == 0 || path_exists("graphics_app")) return;
    char url[256];
    snprintf(url, sizeof url, "http://localhost:%d", vm.job.pf_host_port);
    wrapper_log("Detected: Web Application Enabled (%s)", url);
    velix_set_web_graphics_url(url);
}

void report_remote_desktop(VBOX_BASE& vm) {
    if (vm.rd_port == 0) return;
    char address[256];
    snprintf(address, sizeof address, "localhost:%d", vm.rd_port);
    wrapper_log("Detected: Remote Desktop Enabled (%s)", address);
    velix_set_remote_desktop_addr(address);
}
