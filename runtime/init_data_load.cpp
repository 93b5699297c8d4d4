// Loading init_data.xml into the runtime's record, at start-up and when the
// application asks again. After every load the values the timer worker
// needs are published as atomics, so that the worker never reads the record
// the main thread reloads; a missing or unreadable file leaves the defaults
// and sends start-up into standalone mode.
#include <cstdio>
#include <cstdlib>

#include "runtime/runtime_state.h"
#include "support/error_codes.h"
#include "support/file_util.h"

namespace {

const char init_data_file[] = "init_data.xml";

// The values the timer worker reads, so that it never touches the record
// that the main thread reloads.
void publish_worker_values() {
    init_client_pid = runtime_init_data.client_pid;
    init_fraction_done_start = runtime_init_data.fraction_done_start;
    init_fraction_done_end = runtime_init_data.fraction_done_end;
}

}  // namespace

int velix_load_init_data() {
    free(runtime_init_data.project_preferences);
    runtime_init_data.project_preferences = nullptr;
    runtime_init_data.clear();
    runtime_init_data.checkpoint_period = 300;
    FILE* f = path_exists(init_data_file) ? open_file_retrying(init_data_file, "r") : nullptr;
    if (!f) {
        publish_worker_values();
        runtime_log("Can't open init data file - running in standalone mode\n");
        return E_FILE_OPEN;
    }
    int result = parse_init_data_file(f, runtime_init_data);
    fclose(f);
    publish_worker_values();
    if (result != 0) {
        runtime_log("Can't parse init data file - running in standalone mode\n");
        return result;
    }
    return 0;
}

int velix_copy_init_data(APP_INIT_DATA& out) {
    out = runtime_init_data;
    return 0;
}

int velix_copy_init_data(APP_INIT_DATA* out) {
    return velix_copy_init_data(*out);
}
