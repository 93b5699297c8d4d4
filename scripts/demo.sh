#!/bin/sh
# Runs one whole kelpvisor task on this machine, without the hypervisor:
# the client stand-in starts kelpvisor in a fresh slot directory, with the
# hypervisor stand-in first on PATH. The guest works for about half a
# minute: heartbeat, progress, a trickle-up message, checkpoints, a suspend
# and resume from the client, and a completion file. Ends with a summary.
#
# Usage: scripts/demo.sh [--real-guest] [DIRECTORY]
# DIRECTORY (made if missing) keeps the slot and the logs; the default is a
# new temporary directory. Commands typed while it runs (suspend, resume,
# quit, abort, status, help) go to the client. The demo builds into its own
# folder build-demo/, leaving build/ as it is; KELP_BUILD_DIR names another.
# With --real-guest the VM is a real Linux
# machine in the emulator, built from Debian packages (the guest kit).
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
build=${KELP_BUILD_DIR:-build-demo}
real_guest=no
if [ "${1:-}" = "--real-guest" ]; then
    real_guest=yes
    shift
fi

if [ "$real_guest" = yes ]; then
    ./scripts/setup.sh
else
    ./scripts/setup.sh --no-real-guest
fi
echo "Building kelpvisor and the two stand-ins into $build/ ..."
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets="kelpvisor VBoxManage velix-client"
if [ "$real_guest" = yes ]; then
    if ! gaps=$(tools/real-guest/make-guest-kit.sh check); then
        echo "The real guest needs what is not installed: $gaps" >&2
        exit 2
    fi
    targets="$targets guest-kit"
fi
cmake --build "$build" -j "$jobs" --target $targets >/dev/null
bin=$(cd "$build/bin" && pwd)

if [ $# -gt 0 ]; then
    work=$1
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/kelpvisor-demo.XXXXXX")
fi
work=$(cd "$work" && pwd)
slot=$work/slot
if [ -e "$slot" ]; then
    echo "$slot already exists; give a new directory." >&2
    exit 2
fi
mkdir -p "$slot" "$work/home"

# The job: a small 32-bit VM (it needs no hardware virtualisation) sharing
# the folder "shared" with its guest, which reports through the files named
# here. Checkpoints every 5 seconds at most (the client asks for the same
# period below).
cat >"$slot/vbox_job.xml" <<'EOF'
<vbox_job>
  <os_name>Linux26</os_name>
  <memory_size_mb>256</memory_size_mb>
  <enable_shared_directory/>
  <enable_floppyio/>
  <minimum_checkpoint_interval>5</minimum_checkpoint_interval>
  <heartbeat_filename>heartbeat</heartbeat_filename>
  <minimum_heartbeat_interval>60</minimum_heartbeat_interval>
  <fraction_done_filename>progress</fraction_done_filename>
  <trickle_trigger_file>trickle_1</trickle_trigger_file>
  <completion_trigger_file>done</completion_trigger_file>
</vbox_job>
EOF

if [ "$real_guest" = yes ]; then
    # The disk image: a task disk of the guest kit. Its init reads the init
    # data from the floppy and runs the kit's default task: 30 steps of a
    # guest second, with heartbeat, progress, a trickle at step 10 and the
    # completion file; the guest's clock stops while the VM is paused.
    "$bin/guest-kit/make-guest-kit.sh" disk "$slot/vm_image.vdi"
else
    # The disk image. The hypervisor stand-in runs a disk whose text starts
    # with "#guest-script" as the guest's script (the image maker adds that
    # line and a VDI signature); times are guest seconds, and the guest
    # clock stops while the VM is paused.
    ./scripts/make-standin-image.sh "$slot/vm_image.vdi" - <<'EOF'
heartbeat heartbeat 5
progress progress 30
cpu 25
floppy init_data.txt
at 1 log demo guest is up
at 10 file trickle_1 <progress>one third</progress>
at 30 file done 0\n1\nDemo task completed\n
EOF
fi
# kelpvisor delays the first checkpoint of a run by a random offset of up
# to ten minutes, seeded from the image's modification time times the
# current time. An image dated at the epoch makes that seed fixed, and the
# offset short.
TZ=UTC0 touch -t 197001010000.00 "$slot/vm_image.vdi"

# A machine the stand-in started powers itself off after this long, should
# anything go wrong.
printf 'vm_lifetime = 600\n' >"$work/scenario.txt"
[ "$real_guest" = no ] || printf 'real_guest = %s\n' "$bin/guest-kit" >>"$work/scenario.txt"

echo "Slot directory: $slot"
echo "Starting the task; suspend at 12 s and resume at 18 s come from the client."
echo
started=$(date +%s)
status=0
PATH="$bin/vbox-standin:$PATH" \
    VBOX_USER_HOME="$work/virtualbox" \
    HOME="$work/home" \
    KELP_VBOX_SCENARIO="$work/scenario.txt" \
    "$bin/velix-client" --slot "$slot" --checkpoint-period 5 \
    --at 12:suspend --at 18:resume --max-delay 5 --timeout 600 \
    -- "$bin/kelpvisor" || status=$?
ended=$(date +%s)

record=$slot/velix_client/record.jsonl
# The value of "KEY": in the last record line of EVENT.
last_value() {
    grep "\"event\":\"$1\"" "$record" 2>/dev/null | tail -n 1 |
        sed -n "s/.*\"$2\":\"\{0,1\}\([^,\"}]*\).*/\1/p"
}
cpu=$(last_value status current_cpu_time)
outcome=$(last_value run_end outcome)
finish=$(last_value run_end finish_status)
checkpoints=$(grep -c "Checkpoint completed\." "$slot/stderr.txt" 2>/dev/null || true)

echo
echo "Demo summary"
echo "  client exit status: $status; the task's last run: ${outcome:-unknown}${finish:+, status $finish}"
echo "  elapsed: $((ended - started)) s wall time, CPU time ${cpu:-unknown} s"
echo "  checkpoints taken: ${checkpoints:-0}"
echo "  kelpvisor log: $slot/stderr.txt"
echo "  VBoxManage commands: $slot/vbox_replay.txt and $slot/vbox_trace.txt"
echo "  client record: $record"
echo "  guest files: $slot/shared/"
echo "  stand-in registry and log: $work/virtualbox/VBoxSVC.log"
exit "$status"
