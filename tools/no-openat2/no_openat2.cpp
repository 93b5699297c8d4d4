// no-openat2 PROGRAM [ARGUMENT...]: runs PROGRAM with the openat2 system
// call answering ENOSYS, as a kernel older than 5.6 does, for it and every
// process it starts. A seccomp filter does it: installed before the exec,
// it is inherited and can never be lifted. The call has the number 437 in
// the 64-bit and the 32-bit x86 tables alike, so one filter serves a
// program of either kind. Exit status 126 when the filter cannot be
// installed, 127 when PROGRAM cannot be run.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned openat2_number = 437;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: no-openat2 PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    struct sock_filter rules[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, openat2_number, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof rules / sizeof rules[0]), rules};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) {
        fprintf(stderr, "no-openat2: cannot install the filter: %s\n", strerror(errno));
        return 126;
    }
    execvp(argv[1], argv + 1);
    fprintf(stderr, "no-openat2: cannot run %s: %s\n", argv[1], strerror(errno));
    return 127;
}
