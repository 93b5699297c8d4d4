// vboxmanage::VBOX_VM: the VM controller behind the driver's face
// (vm/vm_control.h), driving the hypervisor through its command-line tool.
// It keeps what the driver handed in (settings_, job_, init_data_), what it
// found out (facts_, handed out by facts()) and its own run state (run_).
// Every operation builds one or more VBOX_CALLs and runs them through
// run_vboxmanage, the only place where such a run happens (vm/vbox_call.h
// shows the way of one call down to exec). The operations live in files by
// topic: environment.cpp (the installation), bring_up.cpp (bring-up and
// tear-down), vm_registration.cpp, vm_build*.cpp, vm_removal.cpp,
// shared_image.cpp, run_control.cpp, state_polling.cpp, snapshots.cpp,
// throttles.cpp, network_counters.cpp, vm_process.cpp, log_readers.cpp,
// diagnosis.cpp, vbox_manage_runner.cpp, vm_control.cpp (construction and
// the values). Main thread only; neither copied nor assigned.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "floppy/floppy_io.h"
#include "initdata/app_init_data.h"
#include "job/vbox_job.h"
#include "support/process_watch.h"
#include "vm/call_record.h"
#include "vm/command_runner.h"
#include "vm/result_codes.h"
#include "vm/state_watch.h"
#include "vm/vbox_call.h"
#include "vm/vm_run_state.h"
#include "vm/vm_control.h"

struct SHARED_IMAGE_STAMP;
struct VBOX_VM_PROBE;

namespace vboxmanage {

// A failure that VirtualBox also gives for passing reasons: its general
// E_FAIL (a session still closing, a medium still busy) and its service
// briefly unreachable. A removal step or a start that fails so is tried
// again, PASSING_FAILURE_TRIES times in all, PASSING_FAILURE_PAUSE
// seconds apart (the runner's pause).
bool is_passing_failure(int result);
constexpr int PASSING_FAILURE_TRIES = 4;
constexpr double PASSING_FAILURE_PAUSE = 3.0;

// How much of the end of each log the log dump shows.
constexpr unsigned LOG_DUMP_BYTES = 8192;
// The bytes of the VM log's end that the failure classifiers look at.
constexpr unsigned VM_LOG_TAIL_BYTES = 8192;

struct BUILD_CONTEXT;
struct STOP_TEXTS;

class VBOX_VM final : public VM_CONTROL {
public:
    // Runs go to `runner` (borrowed: it must outlive the controller).
    explicit VBOX_VM(COMMAND_RUNNER& runner);
    ~VBOX_VM() override;
    VBOX_VM(const VBOX_VM&) = delete;
    VBOX_VM& operator=(const VBOX_VM&) = delete;

    void configure(const VM_SETTINGS& settings, const VBOX_JOB& job, const APP_INIT_DATA& init_data) override;
    const VM_FACTS& facts() const override;
    int setup_environment() override;
    bool check_hypervisor(std::string& message) override;
    int bring_up(bool from_snapshot, const CLIENT_STOPPING& client_stopping) override;
    int adopt_named_vm() override;
    int refresh_state(bool log_state) override;
    int watch_state() override;
    int pause_vm() override;
    int resume_vm() override;
    int save_and_stop() override;
    int power_off() override;
    void tear_down() override;
    int take_snapshot(double elapsed_seconds) override;
    void report_hypervisor_logs(bool include_logs) override;
    int vm_exit_status() override;
    double vm_cpu_seconds() override;
    int network_bytes_sent(double& bytes) override;
    int network_bytes_received(double& bytes) override;
    int set_network_enabled(bool enabled) override;
    int set_cpu_cap(int percent) override;
    int set_network_limit(int kilobytes) override;
    void lower_vm_priority() override;
    void restore_vm_priority() override;
    int floppy_send(const std::string& data) override;
    bool log_shows_hwvirt_disabled() override;
    bool log_shows_hwvirt_missing() override;
    bool log_shows_hwvirt_in_use() override;
    bool log_shows_host_out_of_memory() override;
    bool log_shows_guest_out_of_memory() override;
    bool log_shows_disk_full() override;

private:
    // Tests read what has no outside sign (the VM id, the guest log stamp)
    // through this probe.
    friend struct ::VBOX_VM_PROBE;

    // The steps below the face, by the file that implements them. The
    // static ones are helpers of their file that take the controller as
    // `vm`.

    // Bring-up (bring_up.cpp). build_vm with the build record: cleared
    // first, written only after the build succeeded; VM_RETRY_LATER when
    // the record cannot be written.
    int build_recorded_vm();
    // Removes a registered VM whose build never completed (powered off
    // first, E_STILL_RUNNING if it will not; its media are closed, not
    // deleted) and builds it again; VM_RETRY_LATER when the removal left
    // the VM because it still holds the task's disk.
    int rebuild_unfinished_vm();
    // restore_snapshot, where a snapshot that no longer exists is logged
    // and leaves the VM at its current disk (0).
    int restore_checkpoint_snapshot();

    // Registration (vm_registration.cpp): whether vm_base_name is
    // registered (0, E_ABSENT), registering its settings file kept in the
    // slot, whether that file exists, whether VirtualBox knows the task's
    // disk.
    int query_registration();
    int register_saved_vm();
    bool vbox_file_exists();
    bool disk_image_known();
    static bool medium_known(VBOX_VM& vm, const std::string& path);

    // The build of a new VM (vm_build.cpp, vm_build_attachments.cpp): each
    // step runs its commands for one part of the VM and returns 0, or the
    // result that ends the build.
    int build_vm();
    static int create_vm(VBOX_VM& vm, BUILD_CONTEXT& c);
    static int set_hardware(VBOX_VM& vm, BUILD_CONTEXT& c);
    static int set_network(VBOX_VM& vm, BUILD_CONTEXT& c);
    static int disable_unused_devices(VBOX_VM& vm, BUILD_CONTEXT& c);
    static int set_acceleration(VBOX_VM& vm, BUILD_CONTEXT& c);
    static int attach_guest_additions(VBOX_VM& vm, BUILD_CONTEXT& c, const char* port);
    static int add_storage_controllers(VBOX_VM& vm, BUILD_CONTEXT& c);
    static int attach_disks(VBOX_VM& vm, BUILD_CONTEXT& c);
    static int attach_floppy(VBOX_VM& vm, BUILD_CONTEXT& c);
    static int add_bandwidth_group(VBOX_VM& vm, BUILD_CONTEXT& c);
    static int forward_ports(VBOX_VM& vm, BUILD_CONTEXT& c);
    static int enable_remote_desktop(VBOX_VM& vm, BUILD_CONTEXT& c);
    static int add_shared_folders(VBOX_VM& vm, BUILD_CONTEXT& c);

    // Removal (vm_removal.cpp). Removes the VM vm_id with its snapshots,
    // controllers and bandwidth group, and closes its media (deleting them
    // with `delete_media`). Keeping the media, it first discards a saved
    // state (which fixes the controllers) and never removes the VM while
    // the task's disk is still attached to it: VM_RETRY_LATER then, the VM
    // left registered. 0 else. A step that fails for a passing reason is
    // tried again; a VM or medium still left after that is named in a
    // WARNING line.
    int unregister_vm(bool delete_media);
    // Clears a stale VM that still holds the task's disk (unregister_vm
    // keeping the media), powering it off first when it still runs
    // (E_STILL_RUNNING when it will not); 0, or the disk lookup's or the
    // removal's result.
    int purge_stale_vm();
    static const std::string& task_disk(const VBOX_VM& vm);
    static bool task_disk_attached(VBOX_VM& vm, const std::string& slot);
    static int run_removal(VBOX_VM& vm, const VBOX_CALL& call);

    // The shared base image (shared_image.cpp). The build's disk step:
    // resolves the slot's image to the project's file, registers it unless
    // the record says this home did already (releasing an older
    // registration of a file that changed since), and attaches it to the VM
    // vm_id. 0, the failing command's result, E_FILE_OPEN when the image
    // cannot be read, or VM_RETRY_LATER when the lock cannot be had or an
    // older version of a changed image is still in use.
    static int attach_shared_image(VBOX_VM& vm, const std::string& slot);
    // The removal's disk step: closes and deletes the differencing images
    // in the VM's snapshot folder, then releases the base when no other VM
    // rests on it. Never fails as a whole.
    static void release_shared_image(VBOX_VM& vm, const std::string& slot);
    // Whether the VM's folder still holds differencing images (a removal
    // cut short); purge_differencing_images closes and deletes them.
    static bool differencing_images_left(const VBOX_VM& vm, const std::string& slot);
    static void purge_differencing_images(VBOX_VM& vm, const std::string& slot);
    static int resolve_image(VBOX_VM& vm, const std::string& slot, SHARED_IMAGE_STAMP& stamp);
    static int close_base(VBOX_VM& vm, const std::string& path);
    static int register_base(VBOX_VM& vm, const SHARED_IMAGE_STAMP& image);

    // Run control (run_control.cpp): the start with its tries, the stop
    // with its kill fallback, dropping a saved state (the command's
    // result: a failure on a VM that is not saved).
    int power_on();
    int discard_saved_state();
    static int stop_vm(VBOX_VM& vm, const STOP_TEXTS& texts);
    static bool start_failure_known(VBOX_VM& vm);
    static int start_command(VBOX_VM& vm, const VBOX_CALL& call);

    // Snapshots (snapshots.cpp): the older ones deleted (all of them with
    // `delete_all`), the current one restored.
    int prune_snapshots(bool delete_all);
    int restore_snapshot();

    // The installation (environment.cpp): the guest additions image, the
    // default bridged interface, the remote desktop pack; the version
    // compared with major.minor.release.
    int find_guest_additions(std::string& path);
    int find_bridged_interface(std::string& name);
    bool has_rdp_extpack();
    bool version_newer_than(int major, int minor, int release) const;

    // The VM process (vm_process.cpp, state_polling.cpp): its id read from
    // the VM log, and whether the process this program started has gone.
    int read_vm_pid();
    bool vm_process_lost();

    // The logs (log_readers.cpp). A missing file leaves `text` as it was.
    int read_vboxsvc_log(std::string& text, bool tail, unsigned max_bytes);
    int read_vm_log(std::string& text, bool tail, unsigned max_bytes);
    int read_trace_log(std::string& text, bool tail, unsigned max_bytes);
    int read_startup_log(std::string& text, bool tail, unsigned max_bytes);
    std::string vm_log_path() const;
    // The four logs' ends to standard error in one write (the service log
    // cut to the entries of this VM or of none).
    void dump_hypervisor_logs();
    // What a poll needs of the VM log, from one read of its end: sets
    // run_.vm_log_tail, relays new guest log lines and shows the log to
    // state_watch_.
    void refresh_vm_log();
    // Relays the guest log lines of `log` newer than the last relayed,
    // once this run has started the VM (launched_ok); nothing before.
    void relay_guest_lines(const std::string& log);

    // The VBoxManage runs (vbox_manage_runner.cpp). Runs `call` with
    // retries and trace logging as its options say; on return `output`
    // holds what the last run printed (plus notes when log_error is set).
    // Blocks for the runs and the waits between them. Returns 0, a
    // hypervisor result code, E_FILE_OPEN (the program could not be
    // started: logged once, not retried) or E_TIMED_OUT.
    int run_vboxmanage(const VBOX_CALL& call, std::string& output);
    // The same, for a caller that needs only the result.
    int run_vboxmanage(const VBOX_CALL& call);
    // One run, no retries: the runner's result, or the result code read
    // from the output.
    int run_once(const COMMAND& command, std::string& output);
    // Appends one entry to "vbox_replay.txt" and one to "vbox_trace.txt".
    void vbm_trace(const std::string& command_line, const std::string& output, int result);
    // Network byte counters summed over the adapters (network_counters.cpp).
    static int sum_counters(VBOX_VM& vm, const char* pattern, const char* item, double& bytes);

    VM_SETTINGS settings_;
    VBOX_JOB job_;
    APP_INIT_DATA init_data_;
    VM_FACTS facts_;
    VM_RUN_STATE run_;
    // Where VBoxManage runs go; borrowed.
    COMMAND_RUNNER* runner_;
    // Told of every VBoxManage run, state query and look at the VM log.
    STATE_WATCH state_watch_;
    // Follows facts_.vm_pid for vm_process_lost.
    PROCESS_WATCH vm_process_watch_;
    std::unique_ptr<FloppyIONS::FloppyIO> floppy_channel_;
    // The call in flight, for the next run should this one be killed.
    CALL_RECORD call_record_;
};

}  // namespace vboxmanage

// The slot directory (the current directory, read into a 256-byte buffer)
// followed by "/" and `name`; `name` alone when the directory cannot be read,
// which still names the entry in the slot directory.
std::string slot_path(const char* name);

// The project directory of `aid` followed by "/scratch"; without a project
// directory, "scratch" in the slot directory.
bool get_scratch_dir(const APP_INIT_DATA& aid, std::string& dir);

