// The one definition of each of the runtime's process-wide values, declared
// and explained in runtime_state.h, with the values a process holds before
// start-up sets them.
#include "runtime/runtime_state.h"

// The interface version tag; nothing reads it, but it must be present in
// every program that carries the runtime. This file defines the runtime's
// globals, so it is linked into every such program.
extern "C" __attribute__((used)) const char* const velix_api_version = "API_VERSION_7.7.0";

LIVE_VELIX_STATUS velix_status;

RUNTIME_OPTIONS runtime_options;
std::atomic<bool> standalone_mode{false};
SHM_AREA* client_channels = nullptr;
FILE_LOCK slot_lock;
APP_INIT_DATA runtime_init_data;
std::mutex status_lock;

std::atomic<int> init_client_pid{0};
std::atomic<double> init_fraction_done_start{0};
std::atomic<double> init_fraction_done_end{1};

std::atomic<int> tick_count{0};
std::atomic<int> running_tick_count{0};
std::atomic<int> heartbeat_deadline{0};

std::atomic<double> initial_cpu_time{0};
std::atomic<double> last_cpu_time{0};
std::atomic<double> checkpoint_cpu_time{0};
std::atomic<int> seconds_to_checkpoint{0};
std::atomic<int> min_checkpoint_period{0};
std::atomic<bool> checkpoint_ready{false};
std::atomic<int> critical_depth{0};
std::atomic<bool> suspend_pending{false};

std::atomic<bool> finishing{false};
std::atomic<bool> timer_idle{false};

std::atomic<double> fraction_done{-1};
std::atomic<int> want_network{0};
std::atomic<int> have_network{1};
std::atomic<double> bytes_sent{0};
std::atomic<double> bytes_received{0};
std::atomic<void (*)()> timer_callback{nullptr};

char web_graphics_url[256];
char remote_desktop_addr[256];
std::atomic<bool> graphics_url_pending{false};
std::atomic<bool> desktop_addr_pending{false};

std::atomic<double> sampled_cpu_seconds{0};

VELIX_STATUS LIVE_VELIX_STATUS::snapshot() const {
    VELIX_STATUS s;
    s.no_heartbeat = no_heartbeat;
    s.suspended = suspended;
    s.quit_request = quit_request;
    s.reread_app_info = reread_app_info;
    s.abort_request = abort_request;
    s.wss = wss;
    s.max_wss = max_wss;
    s.network_suspended = network_suspended;
    return s;
}
