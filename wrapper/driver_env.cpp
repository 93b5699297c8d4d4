#include "wrapper/driver_env.h"

#include "runtime/velix_api.h"
#include "support/proc_util.h"

double DRIVER_ENV::now() {
    return now_seconds();
}

void DRIVER_ENV::sleep(double seconds) {
    sleep_seconds(seconds);
}

void DRIVER_ENV::finish(int status) {
    velix_finish(status);
}

void DRIVER_ENV::finish_with_message(int status, const char* message, bool notice) {
    velix_finish_with_message(status, message, notice);
}

int DRIVER_ENV::exit_temporarily(int delay_seconds, const char* reason, bool notice) {
    return velix_exit_temporarily(delay_seconds, reason, notice);
}

DRIVER_ENV& real_driver_env() {
    static DRIVER_ENV env;
    return env;
}
