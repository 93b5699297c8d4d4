#!/bin/busybox sh
# The guest kit's init: loads the kernel modules, brings up the network,
# reads the init data from the floppy, runs the guest task script with its
# files copied to the host's shared folder, and powers the machine off.
# Everything it and the task print on the console becomes a "Guest Log:"
# line of the machine's log.
/bin/busybox --install -s
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1
. /lib/kit/kit-lib.sh
# The host's probe for hardware acceleration only asks whether the guest
# comes this far.
case " $(cat /proc/cmdline) " in
*" kit.probe "*) kit_log "kit: probe ok"; poweroff -f ;;
esac
# The host says whether the machine has a floppy drive: the emulator's
# controller is always there, and reading a drive without a disk fills the
# console with I/O errors.
floppy=""
case " $(cat /proc/cmdline) " in
*" kit.floppy "*) floppy=/dev/fd0 ;;
esac

while read -r module; do
    case $module in
    floppy.ko) [ -n "$floppy" ] || continue ;;
    esac
    insmod "/lib/modules/$module" 2>/dev/null || kit_log "kit: module $module not loaded"
done </lib/modules/order

# Devices appear a moment after their drivers load.
wait_for() {
    tries=0
    while [ ! -e "$1" ] && [ $tries -lt 50 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    [ -e "$1" ]
}

if wait_for /sys/class/net/eth0; then
    ip link set eth0 up
    ip addr add 10.0.2.15/24 dev eth0
    ip route add default via 10.0.2.2
fi

task=/lib/kit/default-task.sh
if wait_for /dev/vda && tar -xf /dev/vda -C /task task.sh 2>/dev/null; then
    task=/task/task.sh
fi

# kelpvisor sends the init data once the machine runs; each try reads the
# device afresh. A drive without a medium or channel ends the wait.
export INIT_DATA=/run/init_data
: >"$INIT_DATA"
export FLOPPY=/dev/fd0
if [ -n "$floppy" ] && wait_for "$FLOPPY"; then
    tries=0
    while [ $tries -lt 600 ]; do
        floppyio --timeout 1 receive "$FLOPPY" >/run/init_data.new 2>/dev/null
        status=$?
        if [ $status -eq 0 ]; then
            mv /run/init_data.new "$INIT_DATA"
            kit_log "kit: init data of $(wc -c <"$INIT_DATA") bytes from the floppy"
            break
        fi
        [ $status -eq 3 ] || break
        tries=$((tries + 1))
    done
fi

# A task written for a floppy device it reads itself (with floppyio
# --sync) finds the init data waiting in a copy of the channel's image.
export KELP_GUEST_FLOPPY=/run/floppy-copy.img
dd if=/dev/zero of="$KELP_GUEST_FLOPPY" bs=28672 count=1 2>/dev/null
dd if="$INIT_DATA" of="$KELP_GUEST_FLOPPY" bs=14334 count=1 conv=notrunc 2>/dev/null
[ ! -s "$INIT_DATA" ] || printf '\001' | dd of="$KELP_GUEST_FLOPPY" bs=1 seek=28670 conv=notrunc 2>/dev/null

until kit_fetch; do sleep 1; done
# The copier stops between passes: stopped within one, it would leave the
# shared folder mounted.
(while [ ! -e /run/kit-sync.stop ]; do kit_sync; sleep 1; done) &
syncer=$!
kit_log "kit: running $task"
(cd "$SHARED" && sh "$task")
kit_log "kit: task ended with status $?"
touch /run/kit-sync.stop
wait "$syncer"
until kit_sync; do sleep 1; done
# The host notices the task's last files and stops the machine itself;
# a guest left alone shuts down after a while.
sleep 30
kit_log "kit: powering off"
poweroff -f
