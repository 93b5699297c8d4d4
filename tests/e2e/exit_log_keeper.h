// Keeps the log of an exit-row run with the end the test knows it had, so
// that the log report's tests can hold the report against known ends.
// Each case gets the folder KELP_BIN_DIR/../log-fixtures/exit-rows/NAME
// with the slot's stderr.txt, the client's record.jsonl and a file "end":
// "finish", "temporary" or "plain", a blank and the process exit status on
// line 1, then the content of the end's marker file. The slot's
// vbox_replay.txt and vbox_trace.txt (the VBoxManage commands and their
// output) are kept beside them when the run wrote them, so that two builds'
// runs can be compared command by command. A failed case keeps no folder:
// its log may not show the end the case expects.
#pragma once

#include <sys/stat.h>

#include <string>

#include "tests/common/files.h"

namespace e2e {

inline void keep_exit_log(const std::string& name, const char* end, int exit_status, const std::string& marker,
                          const std::string& slot, bool failed) {
    std::string top = KELP_BIN_DIR "/../log-fixtures";
    std::string folder = top + "/exit-rows/" + name;
    remove_tree(folder);
    if (failed) return;
    mkdir(top.c_str(), 0755);
    mkdir((top + "/exit-rows").c_str(), 0755);
    if (mkdir(folder.c_str(), 0755) != 0) return;
    write_file(folder + "/stderr.txt", read_file(slot + "/stderr.txt"));
    write_file(folder + "/record.jsonl", read_file(slot + "/velix_client/record.jsonl"));
    for (const char* vbox_log : {"vbox_replay.txt", "vbox_trace.txt"}) {
        std::string path = slot + "/" + vbox_log;
        if (file_exists(path)) write_file(folder + "/" + vbox_log, read_file(path));
    }
    write_file(folder + "/end", std::string(end) + " " + std::to_string(exit_status) + "\n" + marker);
}

}  // namespace e2e
