#!/bin/sh
# Writes a disk image for trying a task without VirtualBox: the VBoxManage
# stand-in runs an image whose text starts with the line "#guest-script" as
# the guest's script (docs/vbox-standin.md). A second line, a comment, holds
# the VDI signature at byte 64, so that kelpvisor --check-job and the
# start-up take the file for a VDI disk image.
#
# Usage: scripts/make-standin-image.sh IMAGE [SCRIPT]
# The guest script is the file SCRIPT ("-": standard input); without it, a
# script that runs the sample guest task docs/examples/guest-task.sh.
set -eu
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 IMAGE [SCRIPT]" >&2
    exit 2
fi
image=$1
examples=$(cd "$(dirname "$0")/../docs/examples" && pwd)
{
    # 14 bytes, then 50 more up to byte 64, then the signature 0xBEDA107F
    # little-endian.
    printf '#guest-script\n#%49s' ''
    printf '\177\020\332\276\n'
    if [ $# -eq 2 ]; then
        cat "$2"
    else
        printf 'shell %s/guest-task.sh\n' "$examples"
    fi
} >"$image"
