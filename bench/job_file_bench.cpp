// Reading a realistic job file: the cost of VBOX_JOB::parse on the kind of
// vbox_job.xml a project ships, from a slot directory of its own.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "job/vbox_job.h"

namespace {

const char* const JOB_FILE =
    "<?xml version=\"1.0\"?>\n"
    "<vbox_job>\n"
    "  <os_name>Linux26_64</os_name>\n"
    "  <vm_disk_controller_type>sata</vm_disk_controller_type>\n"
    "  <vm_disk_controller_model>IntelAHCI</vm_disk_controller_model>\n"
    "  <memory_size_mb>2048</memory_size_mb>\n"
    "  <job_duration>86400</job_duration>\n"
    "  <minimum_checkpoint_interval>1800</minimum_checkpoint_interval>\n"
    "  <minimum_heartbeat_interval>1200</minimum_heartbeat_interval>\n"
    "  <heartbeat_filename>heartbeat</heartbeat_filename>\n"
    "  <fraction_done_filename>progress</fraction_done_filename>\n"
    "  <completion_trigger_file>finished</completion_trigger_file>\n"
    "  <temporary_exit_trigger_file>come_back_later</temporary_exit_trigger_file>\n"
    "  <enable_network/>\n"
    "  <enable_shared_directory/>\n"
    "  <enable_floppyio/>\n"
    "  <enable_qmol_dataformat>0</enable_qmol_dataformat>\n"
    "  <enable_cache_disk/>\n"
    "  <enable_graphics_support/>\n"
    "  <enable_vm_savestate_usage/>\n"
    "  <pf_guest_port>80</pf_guest_port>\n"
    "  <pf_host_port>0x1F90</pf_host_port>\n"
    "  <port_forward>\n"
    "    <host_port>5900</host_port>\n"
    "    <guest_port>5900</guest_port>\n"
    "    <nports>4</nports>\n"
    "  </port_forward>\n"
    "  <port_forward>\n"
    "    <host_port>2222</host_port>\n"
    "    <guest_port>22</guest_port>\n"
    "    <is_remote/>\n"
    "  </port_forward>\n"
    "  <copy_to_shared>input.tar.gz</copy_to_shared>\n"
    "  <copy_to_shared>parameters.txt</copy_to_shared>\n"
    "  <copy_to_shared>seed.dat</copy_to_shared>\n"
    "  <trickle_trigger_file>trickle_up</trickle_trigger_file>\n"
    "  <intermediate_upload_file>checkpoint_1.dat</intermediate_upload_file>\n"
    "  <intermediate_upload_file>checkpoint_2.dat</intermediate_upload_file>\n"
    "</vbox_job>\n";

void BM_ParseJobFile(benchmark::State& state) {
    char pattern[] = "/tmp/job_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        state.SkipWithError("cannot make a slot directory");
        return;
    }
    const std::filesystem::path slot = pattern;
    const std::filesystem::path old_dir = std::filesystem::current_path();
    std::filesystem::current_path(slot);
    std::ofstream("vbox_job.xml") << JOB_FILE;

    for (auto _ : state) {
        VBOX_JOB job;
        const int rc = job.parse();
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(job.port_forwards.data());
        if (rc != 0) {
            state.SkipWithError("job file not read");
            break;
        }
    }

    std::filesystem::current_path(old_dir);
    std::filesystem::remove_all(slot);
}
BENCHMARK(BM_ParseJobFile);

}  // namespace
