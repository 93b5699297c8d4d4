#!/bin/sh
# Builds the guest kit for the stand-in's real-guest machines from the
# host's Debian packages: the kernel of linux-image-amd64, an initramfs
# with busybox-static, the kernel modules the machine's devices need, the
# project's static floppyio, and the init of init.sh. Also makes a task
# disk: a VDI image that carries a guest task script for the init to run.
#
# Usage:
#   make-guest-kit.sh kit KIT_DIR FLOPPYIO_STATIC
#       writes KIT_DIR/vmlinuz and KIT_DIR/initrd.img, and copies this
#       script and the guest's scripts into KIT_DIR
#   make-guest-kit.sh disk OUT.vdi [TASK_SCRIPT]
#       writes a task disk holding TASK_SCRIPT (default: the kit's
#       default-task.sh)
#   make-guest-kit.sh check
#       exits 0 when everything the kit needs is installed, else prints
#       what is missing and exits 1
set -eu
here=$(cd "$(dirname "$0")" && pwd)
busybox=/bin/busybox

# The newest installed kernel that has its modules.
kernel_version() {
    for image in $(ls -1 /boot/vmlinuz-* 2>/dev/null | sort -V -r); do
        version=${image#/boot/vmlinuz-}
        if [ -d "/lib/modules/$version" ]; then
            echo "$version"
            return 0
        fi
    done
    return 1
}

missing() {
    gaps=""
    kernel_version >/dev/null || gaps="$gaps linux-image-amd64"
    dpkg-query -W -f='${Status}' busybox-static 2>/dev/null | grep -q "install ok installed" ||
        gaps="$gaps busybox-static"
    command -v qemu-system-x86_64 >/dev/null || gaps="$gaps qemu-system-x86"
    command -v qemu-img >/dev/null || gaps="$gaps qemu-utils"
    command -v modprobe >/dev/null || gaps="$gaps kmod"
    command -v cpio >/dev/null || gaps="$gaps cpio"
    echo "$gaps"
}

make_kit() {
    kit=$1
    floppyio=$2
    gaps=$(missing)
    if [ -n "$gaps" ]; then
        echo "make-guest-kit.sh: missing packages:$gaps" >&2
        exit 1
    fi
    version=$(kernel_version)
    root=$(mktemp -d "${TMPDIR:-/tmp}/guest-kit.XXXXXX")
    trap 'rm -rf "$root"' EXIT
    mkdir -p "$root/bin" "$root/sbin" "$root/usr/bin" "$root/usr/sbin" "$root/lib/modules" \
        "$root/lib/kit" "$root/proc" "$root/sys" "$root/dev" "$root/run" "$root/tmp" \
        "$root/shared" "$root/mnt/host" "$root/mnt/scratch" "$root/task"
    cp "$busybox" "$root/bin/busybox"
    cp "$floppyio" "$root/bin/floppyio"
    cp "$here/init.sh" "$root/init"
    cp "$here/kit-lib.sh" "$root/lib/kit/kit-lib.sh"
    cp "$here/default-task.sh" "$root/lib/kit/default-task.sh"
    chmod 755 "$root/init" "$root/bin/busybox" "$root/bin/floppyio"
    # Modules in load order: each one after what it depends on.
    : >"$root/lib/modules/order"
    for module in virtio_pci virtio_blk virtio_net 9pnet_virtio 9p floppy; do
        modprobe -S "$version" --show-depends "$module" | awk '$1 == "insmod" { print $2 }'
    done | awk '!seen[$0]++' | while read -r file; do
        name=$(basename "$file")
        case "$name" in
        *.ko.xz) xz -dc "$file" >"$root/lib/modules/${name%.xz}"; name=${name%.xz} ;;
        *.ko.zst) zstd -qdc "$file" >"$root/lib/modules/${name%.zst}"; name=${name%.zst} ;;
        *) cp "$file" "$root/lib/modules/$name" ;;
        esac
        echo "$name" >>"$root/lib/modules/order"
    done
    mkdir -p "$kit"
    cp "/boot/vmlinuz-$version" "$kit/vmlinuz.new"
    (cd "$root" && find . | cpio -o -H newc --quiet) | gzip -1 >"$kit/initrd.img.new"
    # The kit folder can make task disks by itself.
    cp "$here/make-guest-kit.sh" "$here/default-task.sh" "$here/init.sh" "$here/kit-lib.sh" "$kit/"
    mv "$kit/vmlinuz.new" "$kit/vmlinuz"
    mv "$kit/initrd.img.new" "$kit/initrd.img"
}

# The disk is a tar archive holding task.sh, as a VDI image.
make_disk() {
    out=$1
    script=${2:-$here/default-task.sh}
    work=$(mktemp -d "${TMPDIR:-/tmp}/guest-disk.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    cp "$script" "$work/task.sh"
    (cd "$work" && tar -cf disk.tar task.sh)
    # A whole number of 512-byte sectors, with room for the end blocks.
    truncate -s 1M "$work/disk.tar"
    qemu-img convert -f raw -O vdi "$work/disk.tar" "$out.new"
    mv "$out.new" "$out"
}

case "${1:-}" in
kit) [ $# -eq 3 ] || { echo "usage: $0 kit KIT_DIR FLOPPYIO_STATIC" >&2; exit 2; }; make_kit "$2" "$3" ;;
disk) [ $# -ge 2 ] && [ $# -le 3 ] || { echo "usage: $0 disk OUT.vdi [TASK_SCRIPT]" >&2; exit 2; }
      make_disk "$2" "${3:-}" ;;
check) gaps=$(missing); [ -z "$gaps" ] || { echo "missing packages:$gaps"; exit 1; } ;;
*) echo "usage: $0 kit KIT_DIR FLOPPYIO_STATIC | disk OUT.vdi [TASK_SCRIPT] | check" >&2; exit 2 ;;
esac
