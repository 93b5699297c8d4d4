#!/bin/sh
# A well-behaved kelpvisor guest task, as a guest image would carry it.
#
# The image's start-up runs it with the shared folder "shared" mounted and
# as the current directory, for example:
#     mount -t vboxsf shared /mnt/shared && cd /mnt/shared && sh /opt/task/guest-task.sh
# It goes with the job file guest-task-job.xml, whose element values name
# the files used here. The work itself is a stand-in: it adds up the
# numbers 1 to N in N steps, N being read from the input file.
#
# What it shows (see guest-protocol.md):
#   - the heartbeat file is touched at start and after every step;
#   - progress goes to the fraction-done file as one number per line;
#   - every file kelpvisor watches is written under a temporary name and
#     then renamed, so that kelpvisor never reads half a file;
#   - half way it leaves an intermediate result for upload and sends a
#     trickle-up message, and before it ends it waits until kelpvisor has
#     taken them;
#   - at the end it leaves its result and writes the completion file
#     (exit status, notice flag, message), then idles until kelpvisor
#     stops the VM;
#   - with a floppy channel it greets the volunteer by name.
set -u

input=task_input.txt
heartbeat=heartbeat
fraction=fraction_done
trickle=trickle_progress
partial=partial_result.txt
result=result.txt
done_file=task_done

# Writes $2 into the file $1 in one step: a temporary name in the same
# folder, then a rename over the final name.
put() {
    printf '%s' "$2" > ".$1.tmp" && mv -f ".$1.tmp" "$1"
}

# Ends the task: the completion file holds the exit status, the notice
# flag (1: show the message to the volunteer) and the message.
finish() {
    put "$done_file" "$1
$2
$3
"
    # A real guest would now power itself off or idle; kelpvisor removes
    # the VM once it has seen the completion file.
    while :; do sleep 60; done
}

# Waits up to $2 seconds, keeping the heartbeat going, until kelpvisor has
# taken the file $1 (it deletes a trickle file once it has sent it).
wait_gone() {
    waited=0
    while [ -e "$1" ] && [ "$waited" -lt "$2" ]; do
        sleep 1
        touch "$heartbeat"
        waited=$((waited + 1))
    done
}

touch "$heartbeat"

# The init data, when the job enables the floppy channel and the
# enable_qmol_dataformat form: VELIX_ lines such as VELIX_USERNAME=...
user=""
device=${KELP_GUEST_FLOPPY:-/dev/fd0}
floppyio=${FLOPPYIO:-floppyio}
if [ -e "$device" ] && command -v "$floppyio" >/dev/null 2>&1; then
    user=$("$floppyio" --sync --timeout 600 receive "$device" | sed -n 's/^VELIX_USERNAME=//p')
fi

steps=""
[ -r "$input" ] && read -r steps < "$input"
case $steps in
    '' | *[!0-9]*) steps=0 ;;
esac
if [ "$steps" -lt 1 ]; then
    finish 1 1 "The task's input file $input is missing or holds no step count."
fi

sum=0
step=0
while [ "$step" -lt "$steps" ]; do
    step=$((step + 1))
    sum=$((sum + step))
    sleep 1
    # Fraction done as a decimal number with three places.
    thousandths=$((step * 1000 / steps))
    put "$fraction" "$(printf '%d.%03d' $((thousandths / 1000)) $((thousandths % 1000)))
"
    touch "$heartbeat"
    if [ "$step" -eq $(((steps + 1) / 2)) ]; then
        put "$partial" "partial sum after $step steps: $sum
"
        put "$trickle" "<progress><step>$step</step><of>$steps</of></progress>"
    fi
done

# kelpvisor looks for trickle and upload files only every tenth second and
# stops the VM as soon as it sees the completion file: let it take the
# trickle (and, in the same look, the intermediate upload) first.
wait_gone "$trickle" 120

put "$result" "sum of 1..$steps = $sum${user:+ (for $user)}
"
finish 0 0 "Work done."
