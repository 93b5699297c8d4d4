#!/bin/sh
# Disk used by the tasks' images, and the time from a task's start to its
# VM running, for N = 1, 4 and 8 tasks of one project started together,
# with a copy of the project's image in every slot (the client's copy
# counted in the start) and with <share_disk_image/>. Runs kelpvisor
# between the stand-ins (scripted guests); not a test.
# Usage: scripts/shared-image-bench.sh [BUILD_DIR]   (default build)
#        SIZE_MB (default 256): size of the project's image
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
size_mb=${SIZE_MB:-256}
bin=$(cd "$build/bin" && pwd)
work=$(mktemp -d /tmp/kelp_shared_bench_XXXXXX)
trap 'rm -rf "$work"' EXIT
export PATH="$bin/vbox-standin:$PATH"

dd if=/dev/urandom of="$work/image.vdi" bs=1M count="$size_mb" status=none

now() { date +%s.%N; }
vm_name() { printf 'velix_%s' "$(printf %s "$1" | md5sum | cut -c1-16)"; }

# run MODE N: prints "MODE N disk_kb mean_start_s max_start_s"
run() {
    mode=$1 n=$2 dir=$work/$1_$2
    mkdir -p "$dir/home" "$dir/vbox" "$dir/projects/example" "$dir/slots"
    cp "$work/image.vdi" "$dir/projects/example/base.vdi"
    share=""
    [ "$mode" = shared ] && share="<share_disk_image/>"
    i=1
    while [ "$i" -le "$n" ]; do
        slot=$dir/slots/$i
        mkdir -p "$slot"
        printf '<vbox_job>\n<os_name>Linux26_64</os_name>\n<memory_size_mb>256</memory_size_mb>\n<enable_shared_directory/>\n<completion_trigger_file>done</completion_trigger_file>\n%s\n</vbox_job>\n' \
            "$share" >"$slot/vbox_job.xml"
        (
            now >"$slot/bench_start"
            link=""
            if [ "$mode" = copy ]; then
                cp "$dir/projects/example/base.vdi" "$slot/vm_image.vdi"
            else
                link="--link-input vm_image.vdi=base.vdi"
            fi
            # shellcheck disable=SC2086
            HOME=$dir/home VBOX_USER_HOME=$dir/vbox "$bin/velix-client" --slot "$slot" --no-stdin \
                --p-features "sse2 vmx" --result "bench_$i" --project-dir "$dir/projects/example" $link \
                --max-delay 1 --timeout 600 -- "$bin/kelpvisor" >"$slot.client.out" 2>&1
        ) &
        i=$((i + 1))
    done
    # Each VM's start, as its state shows it.
    i=1
    while [ "$i" -le "$n" ]; do
        vm=$(vm_name "bench_$i")
        until VBOX_USER_HOME=$dir/vbox KELP_VBOX_OBSERVER=1 VBoxManage -q showvminfo "$vm" --machinereadable \
            2>/dev/null | grep -q 'VMState="running"'; do
            sleep 0.05
        done
        now >"$dir/slots/$i/bench_running"
        i=$((i + 1))
    done
    disk=$(du -sk "$dir/slots" | cut -f1)
    [ "$mode" = shared ] && disk=$((disk + $(du -sk "$dir/projects/example/base.vdi" | cut -f1)))
    for s in "$dir"/slots/*/; do : >"$s/shared/done"; done
    wait
    times=""
    for s in "$dir"/slots/*/; do
        times="$times $(awk -v a="$(cat "$s/bench_start")" -v b="$(cat "$s/bench_running")" 'BEGIN { print b - a }')"
    done
    echo "$mode $n $disk$times" | awk '{ s = 0; m = 0; for (i = 4; i <= NF; i++) { s += $i; if ($i > m) m = $i }
        printf "%-7s %2d tasks: %9d KiB of images, start to running %6.2f s mean, %6.2f s max\n", $1, $2, $3, s / (NF - 3), m }'
    rm -rf "$dir"
}

echo "project image: $size_mb MiB"
for n in 1 4 8; do
    run copy "$n"
    run shared "$n"
done
