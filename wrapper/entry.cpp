#include "wrapper/entry.h"

#include "vm/vbox_vm.h"
#include "wrapper/checkpoint_offset.h"
#include "wrapper/command_line.h"
#include "wrapper/info_options.h"
#include "wrapper/monitoring_loop.h"
#include "wrapper/startup_checks.h"
#include "wrapper/startup_stages.h"
#include "wrapper/vm_startup.h"

int run_kelpvisor(int argc, char** argv) {
    return run_kelpvisor(argc, argv, [] { return std::make_unique<vboxmanage::VBOX_VM>(); });
}

int run_kelpvisor(int argc, char** argv, const VM_FACTORY& make_vm) {
    int answered = answer_info_request(argc, argv);
    if (answered >= 0) return answered;
    start_runtime();
    log_banner();
    WRAPPER_STATE state;
    load_task_init_data(state);
    // Lives until the process ends; the ending calls exit from within.
    std::unique_ptr<VBOX_BASE> vm = make_vm();
    check_slot_dir(state, *vm);
    find_hypervisor(state, *vm);
    scan_command_line(argc, argv, state, *vm);
    draw_checkpoint_offset(state);
    log_features(state);
    check_configuration(state, *vm);
    load_job_file(state, *vm);
    if (start_vm(state, *vm) == JOB_ALREADY_OVER) return JOB_ALREADY_OVER;
    return run_monitoring_loop(state, *vm);
}
