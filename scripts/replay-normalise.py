#!/usr/bin/env python3
"""Normalises one vbox_replay.txt or vbox_trace.txt so that two runs of the
same build give the same text: it rewrites only values that differ between
any two runs (times, dates, pids, UUIDs, temporary directories, free ports,
the host's available memory, the guest clock) and leaves commands, exit
codes and every other output as they are.

Usage: replay-normalise.py FILE  (prints the normalised text)
"""
import re
import sys

# Numbered per file in order of first appearance, so that "the same UUID /
# port as before" survives the normalisation while the value does not.
class Numbering:
    def __init__(self, label):
        self.label, self.seen = label, {}

    def __call__(self, value):
        return "<%s%d>" % (self.label, self.seen.setdefault(value, len(self.seen) + 1))


def normalise(text):
    uuid, port, tmp = Numbering("UUID"), Numbering("PORT"), Numbering("TMP")
    # The trace's entry header: "2027-01-05 00:38:53 (5764): ".
    text = re.sub(r"(?m)^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(?:\.\d+)? \(\d+\): ", "<TIME> (<PID>): ", text)
    # Any other date and time (e.g. "Host time: ... UTC", stamps in outputs).
    text = re.sub(r"\d{4}-\d\d-\d\d[ T]\d\d:\d\d:\d\d(?:\.\d+)?(?:Z|[+-]\d\d:?\d\d)?", "<TIME>", text)
    text = re.sub(r"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}",
                  lambda m: uuid(m.group(0).lower()), text)
    # Temporary directories: the test fixture's /tmp/kelp_e2e_XXXXXX and the
    # demo's /tmp/kelp-capture-demo.XXXXXX (or any other made under /tmp).
    text = re.sub(r"/tmp/[A-Za-z0-9_.+-]+", lambda m: tmp(m.group(0)), text)
    text = re.sub(r"(Memory available: )\d+( MByte)", r"\1<N>\2", text)
    text = re.sub(r'(guestclock=)"?[0-9.]+"?', r"\1<CLOCK>", text)
    # Free ports picked: host port of a forwarding rule, the remote-desktop
    # port (argument and reported value).
    text = re.sub(r"(,tcp,[0-9.]*,)(\d+)(,)", lambda m: m.group(1) + port(m.group(2)) + m.group(3), text)
    text = re.sub(r'((?:--vrdeport|vrdeport=|vrdeport:)\s*"?)(\d+)',
                  lambda m: m.group(1) + port(m.group(2)), text)
    # Process ids the stand-in reports.
    text = re.sub(r"(?m)^(pid=|Process ID: |VM process )\d+", r"\1<PID>", text)
    return text


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8", errors="surrogateescape") as f:
        sys.stdout.write(normalise(f.read()))
