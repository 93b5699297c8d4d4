// Shared pieces of the fuzz targets: a directory of their own to work in,
// input files written there, and a command runner that answers VBoxManage
// runs with the fuzz input.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vm/command_runner.h"

// Makes a new directory under $TMPDIR (else /tmp) the current one, once per
// process, so that the slot files a reader looks for come from the target
// alone. The trace files of VBoxManage runs are links to /dev/null there,
// so that they do not grow for the length of a run. Aborts on failure.
inline void enter_fuzz_dir() {
    static bool entered = false;
    if (entered) return;
    const char* base = getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/kelp-fuzz-XXXXXX";
    if (!mkdtemp(&dir[0]) || chdir(dir.c_str()) != 0) abort();
    if (symlink("/dev/null", "vbox_trace.txt") != 0 || symlink("/dev/null", "vbox_replay.txt") != 0) abort();
    entered = true;
}

// Replaces the file `path` with the `size` bytes at `data`. Aborts on
// failure. The old file is removed rather than truncated: some file
// systems flush a truncated file that is written again to disk on close.
inline void write_input_file(const char* path, const uint8_t* data, size_t size) {
    unlink(path);
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) abort();
    for (size_t done = 0; done < size;) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) abort();
        done += static_cast<size_t>(n);
    }
    close(fd);
}

inline std::string input_text(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Every command whose line holds `pattern` (every command for an empty
// one) "prints" `output`, the others print nothing, unless a fixed answer
// of `fixed` matches first; every command ends normally; waits take no
// time but move the runner's clock on.
class FUZZ_RUNNER final : public COMMAND_RUNNER {
public:
    struct ANSWER {
        std::string pattern;
        std::string output;
    };
    std::string output;
    std::string pattern;
    std::vector<ANSWER> fixed;

    RUN_RESULT run(const COMMAND& command, std::string& out) override {
        for (const ANSWER& answer : fixed) {
            if (command.shown.find(answer.pattern) != std::string::npos) {
                out = answer.output;
                return {};
            }
        }
        if (pattern.empty() || command.shown.find(pattern) != std::string::npos) {
            out = output;
        } else {
            out.clear();
        }
        return {};
    }
    void pause(double seconds) override { clock_ += seconds; }
    double now() override { return clock_; }

private:
    double clock_ = 0;
};
