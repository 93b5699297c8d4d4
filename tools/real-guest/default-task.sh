# The guest kit's default task: STEPS steps of one second of guest time
# each. Every step touches the heartbeat file, appends the fraction done
# to the progress file and a line "step uptime boot-id" to the file steps;
# the step a third of the way writes a trickle file; the end writes the
# completion file. The init data from the floppy is copied to
# init_data.txt first. The names and the step count can be set by a task
# script that sets the variables and sources this one
# (". /lib/kit/default-task.sh").
. /lib/kit/kit-lib.sh
STEPS=${STEPS:-30}
HEARTBEAT=${HEARTBEAT:-heartbeat}
PROGRESS=${PROGRESS:-progress}
TRICKLE=${TRICKLE:-trickle_1}
DONE=${DONE:-done}

kit_log "task: $STEPS steps"
[ ! -s "$INIT_DATA" ] || cp "$INIT_DATA" "$SHARED/init_data.txt"
boot_id=$(cat /proc/sys/kernel/random/boot_id)
step=0
while [ $step -lt "$STEPS" ]; do
    sleep 1
    step=$((step + 1))
    kit_touch "$HEARTBEAT"
    kit_append "$PROGRESS" "$(awk -v s=$step -v n="$STEPS" 'BEGIN { printf "%.4f", s / n }')"
    kit_append steps "$step $(kit_uptime) $boot_id"
    if [ $step -eq $((STEPS / 3)) ]; then
        kit_write "$TRICKLE" "<progress>step $step of $STEPS</progress>"
        kit_log "task: trickle at step $step"
    fi
done
kit_log "task: done"
kit_write "$DONE" "0\n1\nGuest task completed after $STEPS steps\n"
