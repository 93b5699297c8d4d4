# Helpers for guest task scripts, sourced from /lib/kit/kit-lib.sh. The
# task's files live in $SHARED, a folder in the guest's memory that the
# init copies to the host's shared folder about once a second: each file
# changed since the last copy is written beside its host copy and renamed
# over it, so the host never sees half a file. Files whose names start
# with ".kit-" are not copied (the helpers use such names to replace files
# in one step inside the guest too), nor the temporary names ".NAME.tmp"
# of a task that writes a file and renames it over the final name.

SHARED=${SHARED:-/shared}

# A "Guest Log:" line in the machine's log.
kit_log() {
    echo "$*" >/dev/console
}

# kit_write NAME TEXT: the file holds TEXT (printf escapes such as \n are
# expanded).
kit_write() {
    printf "$2" >"$SHARED/.kit-$1" && mv "$SHARED/.kit-$1" "$SHARED/$1"
}

# kit_append NAME LINE: adds LINE and a line feed to the file.
kit_append() {
    { [ ! -f "$SHARED/$1" ] || cat "$SHARED/$1"; echo "$2"; } >"$SHARED/.kit-$1" &&
        mv "$SHARED/.kit-$1" "$SHARED/$1"
}

# kit_touch NAME: the file's modification time becomes now.
kit_touch() {
    touch "$SHARED/$1"
}

# The guest's clock: seconds it has run since boot (it stands still while
# the machine is paused).
kit_uptime() {
    cut -d ' ' -f 1 /proc/uptime
}

# The task's files as "mtime|size|./name" lines after the line
# "kit-sync" (which keeps the list from being empty: an empty pattern list
# would match every line). A file the task renames or deletes while it is
# listed is left to the next pass.
kit_list_files() {
    echo "kit-sync"
    (cd "$SHARED" && find . -type f ! -name '.kit-*' ! -name '.*.tmp' -exec stat -c '%y|%s|%n' {} + 2>/dev/null) |
        sort
}

kit_mount_host() {
    mount -t 9p -o trans=virtio,version=9p2000.L shared /mnt/host && return 0
    kit_log "kit: shared folder not mounted"
    return 1
}

kit_unmount_host() {
    umount /mnt/host || kit_log "kit: shared folder not unmounted"
}

# Copies what the host's shared folder holds into $SHARED, as the task's
# starting files.
kit_fetch() {
    kit_mount_host || return 1
    cp -a /mnt/host/. "$SHARED/"
    kit_unmount_host
    kit_list_files >/run/kit-sync.list
}

# Brings the host's shared folder up to date with $SHARED. A file counts as
# changed when its modification time (to the nanosecond) or size differs
# from the last pass's list; each changed file is written beside its host
# copy and renamed over it. A file the guest has not changed since the last
# pass but the host has deleted (kelpvisor deletes a trickle file once it
# has sent it) is deleted in $SHARED too. The 9p share is mounted only for
# the pass: a machine whose share is mounted cannot be saved or
# snapshotted, so the host waits for the pass to end.
kit_sync() {
    kit_list_files >/run/kit-sync.new
    [ -s /run/kit-sync.list ] || echo "kit-sync" >/run/kit-sync.list
    grep -vxF -f /run/kit-sync.list /run/kit-sync.new >/run/kit-sync.changed
    grep -xF -f /run/kit-sync.list /run/kit-sync.new >/run/kit-sync.same
    kit_mount_host || return 1
    echo "kit-sync" >/run/kit-sync.deleted
    while IFS= read -r line; do
        name=${line#*|}
        name=${name#*|}
        name=${name#./}
        if [ "$line" != kit-sync ] && [ ! -e "/mnt/host/$name" ]; then
            rm -f "$SHARED/$name"
            echo "$line" >>/run/kit-sync.deleted
        fi
    done </run/kit-sync.same
    while IFS= read -r line; do
        name=${line#*|}
        name=${name#*|}
        name=${name#./}
        dir=$(dirname "$name")
        base=$(basename "$name")
        mkdir -p "/mnt/host/$dir"
        cp "$SHARED/$name" "/mnt/host/$dir/.kit-$base" 2>/dev/null &&
            mv "/mnt/host/$dir/.kit-$base" "/mnt/host/$name"
    done </run/kit-sync.changed
    kit_unmount_host
    # What this pass saw (not what the task has written since), less what
    # it deleted, is what the host now holds.
    { echo "kit-sync"; grep -vxF -f /run/kit-sync.deleted /run/kit-sync.new; } >/run/kit-sync.list
}
