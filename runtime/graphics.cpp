// The graphics status file and the graphics segments. The task rewrites
// graphics_status.xml in place, so that a graphics program beside it can
// follow the task's figures and status flags without a channel of its own,
// and that program reads it back here; the segment files are named per
// slot so that tasks in different slots never share one.
#include "runtime/graphics.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/runtime_state.h"
#include "runtime/shm_channel.h"
#include "support/error_codes.h"
#include "support/file_util.h"
#include "support/proc_util.h"
#include "support/text_stream.h"
#include "support/xml_parser.h"

namespace {

const char status_file[] = "graphics_status.xml";

const char status_template[] =
    "<graphics_status>\n"
    "    <updated_time>%f</updated_time>\n"
    "    <cpu_time>%f</cpu_time>\n"
    "    <elapsed_time>%f</elapsed_time>\n"
    "    <fraction_done>%f</fraction_done>\n"
    "    <velix_status>\n"
    "        <no_heartbeat>%d</no_heartbeat>\n"
    "        <suspended>%d</suspended>\n"
    "        <quit_request>%d</quit_request>\n"
    "        <abort_request>%d</abort_request>\n"
    "        <network_suspended>%d</network_suspended>\n"
    "    </velix_status>\n"
    "</graphics_status>\n";

// Reads the nested flags up to "</velix_status>". False at end of input.
bool read_status_flags(XML_PARSER& xp, VELIX_STATUS& status) {
    while (!xp.next_item()) {
        if (!xp.item_is_tag()) continue;
        if (xp.tag_is("/velix_status")) return true;
        if (xp.read_int_element("no_heartbeat", status.no_heartbeat)) continue;
        if (xp.read_int_element("suspended", status.suspended)) continue;
        if (xp.read_int_element("quit_request", status.quit_request)) continue;
        if (xp.read_int_element("abort_request", status.abort_request)) continue;
        xp.read_int_element("network_suspended", status.network_suspended);
    }
    return false;
}

// The file is rewritten at every report: a failure is logged when it
// begins, not at every report while it lasts.
bool write_failing = false;

int report_write_failure(int result, int reason) {
    if (!write_failing) runtime_log("Can't write %s: %s (%d)\n", status_file, strerror(reason), result);
    write_failing = true;
    return result;
}

}  // namespace

int velix_write_graphics_status(double cpu_time, double elapsed_time, double fraction_done) {
    FILE* file = open_file_retrying(status_file, "w");
    if (!file) return report_write_failure(E_FILE_OPEN, errno);
    VELIX_STATUS status = velix_status.snapshot();
    TEXT_STREAM out;
    out.bind_file(file);
    errno = 0;
    int printed = out.print(status_template, now_seconds(), cpu_time, elapsed_time, fraction_done,
                            status.no_heartbeat, status.suspended, status.quit_request, status.abort_request,
                            status.network_suspended);
    int reason = printed < 0 ? errno : 0;
    // The close flushes the text first and fails with the write's reason.
    bool closed = fclose(file) == 0;
    if (!closed && reason == 0) reason = errno;
    if (printed < 0 || !closed) return report_write_failure(E_FILE_WRITE, reason != 0 ? reason : EIO);
    write_failing = false;
    return 0;
}

int velix_read_graphics_status(double& updated_time, double& cpu_time, double& elapsed_time,
                               double& fraction_done, VELIX_STATUS& status) {
    FILE* file = open_file_retrying(status_file, "r");
    if (!file) return E_FILE_OPEN;
    updated_time = cpu_time = elapsed_time = fraction_done = 0;
    status = VELIX_STATUS();
    TEXT_STREAM in;
    in.bind_file(file);
    XML_PARSER xp(&in);
    int result = E_XML_SYNTAX;
    if (xp.expect_root_tag("graphics_status")) {
        while (!xp.next_item()) {
            if (!xp.item_is_tag()) continue;
            if (xp.tag_is("/graphics_status")) {
                result = 0;
                break;
            }
            if (xp.tag_is("velix_status")) {
                if (!read_status_flags(xp, status)) break;
                continue;
            }
            if (xp.read_double_element("updated_time", updated_time)) continue;
            if (xp.read_double_element("cpu_time", cpu_time)) continue;
            if (xp.read_double_element("elapsed_time", elapsed_time)) continue;
            xp.read_double_element("fraction_done", fraction_done);
        }
    }
    fclose(file);
    return result;
}

void graphics_shmem_name(const char* name, char* buffer, size_t size) {
    snprintf(buffer, size, "velix_%s_%d", name, runtime_init_data.slot);
}

void* velix_attach_graphics_shmem(const char* name) {
    char path[256];
    graphics_shmem_name(name, path, sizeof path);
    void* address = nullptr;
    if (attach_file_shmem(path, address) != 0) return nullptr;
    return address;
}

void* velix_create_graphics_shmem(const char* name, size_t size) {
    char path[256];
    graphics_shmem_name(name, path, sizeof path);
    void* address = nullptr;
    if (create_file_shmem(path, size, address) != 0) return nullptr;
    // Whatever the umask or an earlier file allowed: owner and group only.
    chmod(path, 0660);
    return address;
}
