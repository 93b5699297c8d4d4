#!/bin/sh
# A well-behaved kelpvisor guest task, as a guest image would carry it.
#
# The image's start-up runs it with the shared folder "shared" mounted and
# as the current directory, for example:
#     mount -t vboxsf shared /mnt/shared && cd /mnt/shared && sh /opt/task/guest-task.sh
# It goes with the job file guest-task-job.xml, whose element values name
# the files used here. The work itself is a stand-in: it adds up the
# numbers 1 to N in N steps, N being read from the first line of the input
# file; a second line K asks for a temporary exit after step K, to show how
# a guest carries on after one.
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
#   - it keeps its progress in a file after every step, so that a start
#     from the beginning (a VM booted afresh) carries on from there;
#   - after writing the temporary-exit file it waits until kelpvisor has
#     deleted it and goes on with its work: the next run continues the VM
#     from the snapshot taken meanwhile, in that wait;
#   - with a floppy channel it greets the volunteer by name.
set -u

input=task_input.txt
heartbeat=heartbeat
fraction=fraction_done
trickle=trickle_progress
partial=partial_result.txt
result=result.txt
done_file=task_done
later_file=task_later
state=task_state
user_file=task_user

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

# A number, or 0 for anything else.
number() {
    case $1 in
        '' | *[!0-9]*) echo 0 ;;
        *) echo "$1" ;;
    esac
}

touch "$heartbeat"

# Where an earlier start got to: step, sum and whether the temporary exit
# was taken. kelpvisor sends the init data only to a VM it has just built,
# so a later start takes the user's name from its own copy.
step=0
sum=0
paused=0
user=""
if [ -r "$state" ]; then
    { read -r step; read -r sum; read -r paused; } < "$state"
    step=$(number "$step")
    sum=$(number "$sum")
    paused=$(number "$paused")
    [ -r "$user_file" ] && read -r user < "$user_file"
else
    # The init data, when the job enables the floppy channel and the
    # enable_qmol_dataformat form: VELIX_ lines such as VELIX_USERNAME=...
    device=${KELP_GUEST_FLOPPY:-/dev/fd0}
    floppyio=${FLOPPYIO:-floppyio}
    if [ -e "$device" ] && command -v "$floppyio" >/dev/null 2>&1; then
        user=$("$floppyio" --sync --timeout 600 receive "$device" | sed -n 's/^VELIX_USERNAME=//p')
    fi
    put "$user_file" "$user
"
fi

steps=""
pause_after=""
[ -r "$input" ] && { read -r steps; read -r pause_after; } < "$input"
steps=$(number "$steps")
pause_after=$(number "$pause_after")
if [ "$steps" -lt 1 ]; then
    finish 1 1 "The task's input file $input is missing or holds no step count."
fi

while [ "$step" -lt "$steps" ]; do
    step=$((step + 1))
    sum=$((sum + step))
    sleep 1
    put "$state" "$step
$sum
$paused
"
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
    if [ "$step" -eq "$pause_after" ] && [ "$paused" -eq 0 ]; then
        # Recorded first, so that a start from the beginning does not ask
        # again. Then the temporary exit: come back in a minute; kelpvisor
        # deletes the file, snapshots the VM and stops it. Never idle here:
        # the VM continues from this wait.
        paused=1
        put "$state" "$step
$sum
$paused
"
        put "$later_file" "60
0
"
        wait_gone "$later_file" 600
    fi
done

# kelpvisor looks for trickle and upload files only every tenth second and
# stops the VM as soon as it sees the completion file: let it take the
# trickle (and, in the same look, the intermediate upload) first.
wait_gone "$trickle" 120

put "$result" "sum of 1..$steps = $sum${user:+ (for $user)}
"
finish 0 0 "Work done."
