// example-app: a task that does a given number of seconds of work in steps
// of 0.1 s on the client runtime. Halfway it sends a trickle-up and asks
// for its output file to be uploaded; it checkpoints its step count when the
// runtime says a checkpoint is due, and resumes from it after a restart.
//
//   example-app [--seconds N] [--exit-status N] [--message TEXT] [--notice]
//               [--temporary-exit DELAY] [--graphics-url URL]
//
// --temporary-exit makes the first run stop halfway with a temporary exit
// of DELAY seconds; the restarted run goes on from the checkpoint.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "runtime/graphics.h"
#include "runtime/trickle.h"
#include "runtime/upload.h"
#include "runtime/velix_api.h"
#include "support/error_codes.h"
#include "support/proc_util.h"

namespace {

const char state_file[] = "example_checkpoint.txt";
const char output_file[] = "example_output.txt";
const char upload_name[] = "example_output.txt";

struct OPTIONS {
    double seconds = 10;
    int exit_status = 0;
    const char* message = nullptr;
    bool notice = false;
    int temporary_exit_delay = 0;
    const char* graphics_url = nullptr;
};

// What a checkpoint keeps.
struct STATE {
    int steps_done = 0;
    int temporary_exit_taken = 0;
    int trickle_sent = 0;
    int upload_asked = 0;
};

bool parse_options(int argc, char** argv, OPTIONS& options) {
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        bool has_value = i + 1 < argc;
        if (arg == "--seconds" && has_value) {
            options.seconds = atof(argv[++i]);
        } else if (arg == "--exit-status" && has_value) {
            options.exit_status = atoi(argv[++i]);
        } else if (arg == "--message" && has_value) {
            options.message = argv[++i];
        } else if (arg == "--notice") {
            options.notice = true;
        } else if (arg == "--temporary-exit" && has_value) {
            options.temporary_exit_delay = atoi(argv[++i]);
        } else if (arg == "--graphics-url" && has_value) {
            options.graphics_url = argv[++i];
        } else {
            fprintf(stderr, "example-app: unknown or incomplete option %s\n", argv[i]);
            return false;
        }
    }
    return true;
}

void read_state(STATE& state) {
    FILE* file = fopen(state_file, "r");
    if (!file) return;
    if (fscanf(file, "%d %d %d %d", &state.steps_done, &state.temporary_exit_taken,
               &state.trickle_sent, &state.upload_asked) != 4) {
        state = STATE();
    }
    fclose(file);
}

void write_state(const STATE& state) {
    FILE* file = fopen(state_file, "w");
    if (!file) return;
    fprintf(file, "%d %d %d %d\n", state.steps_done, state.temporary_exit_taken, state.trickle_sent,
            state.upload_asked);
    fclose(file);
}

// About 0.02 s of processor time, then the rest of the step asleep.
void work_step() {
    clock_t start = clock();
    volatile double sink = 0;
    while (clock() - start < CLOCKS_PER_SEC / 50) {
        for (int i = 0; i < 1000; i++) sink = sink + i * 0.5;
    }
    sleep_seconds(0.08);
}

// Returns true when this run asked for the upload.
bool halfway_duties(const OPTIONS& options, STATE& state, double fraction) {
    bool asked = false;
    if (!state.trickle_sent) {
        char message[128];
        snprintf(message, sizeof message, "<progress>%.3f</progress>\n", fraction);
        int result = velix_send_trickle_up("example", message);
        fprintf(stderr, "example-app: trickle-up sent (%d)\n", result);
        state.trickle_sent = 1;
    }
    if (!state.upload_asked) {
        FILE* file = fopen(output_file, "w");
        if (file) {
            fprintf(file, "partial result at %.3f\n", fraction);
            fclose(file);
        }
        int result = velix_upload_file(upload_name);
        fprintf(stderr, "example-app: upload of %s asked (%d)\n", upload_name, result);
        state.upload_asked = 1;
        asked = result == 0;
    }
    if (options.temporary_exit_delay > 0 && !state.temporary_exit_taken) {
        state.temporary_exit_taken = 1;
        write_state(state);
        fprintf(stderr, "example-app: temporary exit at step %d\n", state.steps_done);
        velix_exit_temporarily(options.temporary_exit_delay, "Example pause for a restart.",
                               options.notice);
    }
    return asked;
}

// The client answers an upload within a few seconds; wait for it so that
// the outcome is in the log.
void report_upload_status() {
    if (velix_is_standalone()) return;
    int status = E_ABSENT;
    for (int i = 0; i < 100 && status == E_ABSENT; i++) {
        status = velix_upload_status_of(upload_name);
        if (status == E_ABSENT) sleep_seconds(0.1);
    }
    fprintf(stderr, "example-app: upload of %s: status %d\n", upload_name, status);
}

}  // namespace

int main(int argc, char** argv) {
    OPTIONS options;
    if (!parse_options(argc, argv, options)) return 2;
    int result = velix_init_default();
    if (result != 0) {
        fprintf(stderr, "example-app: runtime start-up failed (%d)\n", result);
        return 1;
    }
    if (options.graphics_url) velix_set_web_graphics_url(options.graphics_url);
    STATE state;
    read_state(state);
    fprintf(stderr, "example-app: starting at step %d\n", state.steps_done);
    int total_steps = options.seconds > 0 ? static_cast<int>(options.seconds * 10 + 0.5) : 0;
    double start = now_seconds();
    double next_graphics = start;
    bool upload_asked_here = false;
    while (state.steps_done < total_steps) {
        work_step();
        state.steps_done++;
        double fraction = static_cast<double>(state.steps_done) / total_steps;
        velix_set_fraction_done(fraction);
        if (state.steps_done * 2 >= total_steps && halfway_duties(options, state, fraction)) {
            upload_asked_here = true;
        }
        if (velix_checkpoint_due()) {
            write_state(state);
            fprintf(stderr, "example-app: checkpoint at step %d\n", state.steps_done);
            velix_checkpoint_done();
        }
        double now = now_seconds();
        if (now >= next_graphics) {
            double cpu = 0;
            velix_last_cpu_time(cpu);
            velix_write_graphics_status(cpu, now - start, fraction);
            next_graphics = now + 1;
        }
    }
    write_state(state);
    if (upload_asked_here) report_upload_status();
    fprintf(stderr, "example-app: done after %d steps\n", state.steps_done);
    if (options.message)
        velix_finish_with_message(options.exit_status, options.message, options.notice);
    velix_finish(options.exit_status);
}
