// PROCESS_WATCH: tells, poll after poll and cheaply, whether one process
// has ended. It holds a descriptor of the process (pidfd) where the kernel
// offers one, so that a look is one poll() with no wait, and otherwise
// asks process_ended each time. Not copyable; one thread at a time.
#pragma once

class PROCESS_WATCH final {
public:
    PROCESS_WATCH() = default;
    ~PROCESS_WATCH();
    PROCESS_WATCH(const PROCESS_WATCH&) = delete;
    PROCESS_WATCH& operator=(const PROCESS_WATCH&) = delete;

    // process_ended's answer for `pid`: true when the process no longer
    // runs (gone, or ended and waiting to be reaped); false for ids <= 0.
    // The first look at a pid takes its descriptor; a look at another pid
    // gives the previous one up.
    bool ended(int pid);

private:
    int pid_ = 0;
    int fd_ = -1;
};
