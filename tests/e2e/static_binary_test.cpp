// The static kelpvisor that projects hand to volunteers: it must need no
// library at all (no program interpreter, no dynamic section), and it must
// run in a root that holds nothing but itself and a shell, where it answers
// --version and starts up as far as looking for VirtualBox, which is not
// there: a temporary exit of a day.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/child_process.h"
#include "tests/common/files.h"
#include "tests/common/temp_dir.h"

namespace {

const std::string static_binary = KELP_BIN_DIR "/kelpvisor-static";

// The types of the program headers of an ELF file of either class; empty
// when the file is no ELF file.
std::vector<unsigned> program_header_types(const std::string& path) {
    std::string image = read_file(path);
    std::vector<unsigned> types;
    if (image.size() < sizeof(Elf32_Ehdr) || image.compare(0, SELFMAG, ELFMAG) != 0) return types;
    auto read_headers = [&](auto header, auto program) {
        memcpy(&header, image.data(), sizeof header);
        for (unsigned i = 0; i < header.e_phnum; ++i) {
            size_t at = header.e_phoff + i * sizeof program;
            if (at + sizeof program > image.size()) break;
            memcpy(&program, image.data() + at, sizeof program);
            types.push_back(program.p_type);
        }
    };
    if (image[EI_CLASS] == ELFCLASS64) {
        read_headers(Elf64_Ehdr{}, Elf64_Phdr{});
    } else {
        read_headers(Elf32_Ehdr{}, Elf32_Phdr{});
    }
    return types;
}

class StaticBinary : public testing::Test {
protected:
    void SetUp() override {
        if (!file_exists(static_binary)) GTEST_SKIP() << "no static binary in this build";
        ASSERT_FALSE(root_.path().empty());
        ASSERT_EQ(mkdir(root_.file("bin").c_str(), 0755), 0);
        ASSERT_TRUE(copy_executable(static_binary, root_.file("kelpvisor")));
        // A shell for the program's commands, when the host has a static one.
        if (file_exists("/usr/bin/busybox")) {
            ASSERT_TRUE(copy_executable("/usr/bin/busybox", root_.file("bin/sh")));
        }
    }

    static bool copy_executable(const std::string& from, const std::string& to) {
        return write_file(to, read_file(from)) && chmod(to.c_str(), 0755) == 0;
    }

    // Runs /kelpvisor with `arguments` inside the root, as its current
    // directory, with an environment of PATH=/bin and an empty
    // LD_LIBRARY_PATH; a user namespace stands in for root rights when
    // the test has none. The exit status, or -1. Standard output and
    // error go to `out` outside the root.
    int run_in_root(const std::vector<std::string>& arguments) {
        std::vector<std::string> words;
        if (geteuid() != 0) words = {"unshare", "-r"};
        words.insert(words.end(), {"chroot", root_.path(), "/kelpvisor"});
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(&word[0]);
        argv.push_back(nullptr);
        char path[] = "PATH=/bin:/usr/sbin:/usr/bin:/sbin", library_path[] = "LD_LIBRARY_PATH=";
        char* envp[] = {path, library_path, nullptr};
        std::string out_path = out_.file("out");
        pid_t pid = fork();
        if (pid == 0) {
            int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                dup2(out, STDOUT_FILENO);
                dup2(out, STDERR_FILENO);
            }
            execvpe(argv[0], argv.data(), envp);
            _exit(127);
        }
        int status = 0;
        if (pid < 0 || !wait_for_exit(pid, status, 300)) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string output() const { return read_file(out_.file("out")); }

    static std::string target() { return sizeof(void*) == 8 ? "64-bit x86" : "32-bit x86"; }

    TempDir root_{"kelp_static_root"};
    TempDir out_{"kelp_static_out"};
};

TEST_F(StaticBinary, NeedsNoLibrary) {
    std::vector<unsigned> types = program_header_types(static_binary);
    ASSERT_FALSE(types.empty());
    for (unsigned type : types) {
        EXPECT_NE(type, static_cast<unsigned>(PT_INTERP));
        EXPECT_NE(type, static_cast<unsigned>(PT_DYNAMIC));
    }
}

TEST_F(StaticBinary, RunsInARootWithNothingElse) {
    if (geteuid() != 0 && system("unshare -r true") != 0) GTEST_SKIP() << "no root rights and no user namespaces";
    EXPECT_EQ(run_in_root({"--version"}), 0) << output();
    EXPECT_EQ(output().rfind("kelpvisor 7.7.26183 (build type ", 0), 0u) << output();
    EXPECT_NE(output().find(", " + target() + ")\n"), std::string::npos) << output();

    ASSERT_EQ(run_in_root({}), 0) << output();
    EXPECT_EQ(read_file(root_.file("velix_temporary_exit")),
              "86400\nDetection of VM Hypervisor failed: VBoxManage could not be started.\n");
    std::string log = read_file(root_.file("stderr.txt"));
    EXPECT_NE(log.find("kelpvisor (7.7.26183): starting (build type "), std::string::npos) << log;
}

}  // namespace
