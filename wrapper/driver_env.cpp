#include "wrapper/driver_env.h"

#include "runtime/velix_api.h"
#include "support/proc_util.h"

double DRIVER_ENV::now() {
    return now_seconds();
}

void DRIVER_ENV::sleep(double seconds) {
    sleep_seconds(seconds);
}

void DRIVER_ENV::do_finish(int status, const char* message, bool notice) {
    velix_finish_with_message(status, message, notice);
}

int DRIVER_ENV::write_temporary_exit(int delay_seconds, const char* reason, bool notice) {
    return velix_write_temporary_exit(delay_seconds, reason, notice);
}

void DRIVER_ENV::do_end_process(int status) {
    velix_end_process(status);
}

DRIVER_ENV& real_driver_env() {
    static DRIVER_ENV env;
    return env;
}
