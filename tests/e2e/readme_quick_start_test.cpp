// The README's quick start for project administrators, run as written: its
// commands are taken from the README itself and typed, one after the other,
// into a shell at the top of a scratch copy of the clone, and must end with
// a finished task. The build command is the one exception: the copy reuses
// the build this test belongs to instead of building a second time.
#include <sys/wait.h>

#include <sstream>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

// The lines of the first code block after the heading `heading` of a
// Markdown text, indented by four spaces, without the indentation.
std::vector<std::string> first_code_block_after(const std::string& text, const std::string& heading) {
    std::vector<std::string> lines;
    size_t at = text.find("\n" + heading + "\n");
    if (at == std::string::npos) return lines;
    std::istringstream in(text.substr(at + heading.size() + 2));
    for (std::string line; std::getline(in, line);) {
        bool code = line.compare(0, 4, "    ") == 0;
        if (code) lines.push_back(line.substr(4));
        if (!code && !lines.empty()) break;
    }
    return lines;
}

class ReadmeQuickStartTest : public KelpvisorE2eTest {
protected:
    // Runs `script` with /bin/sh in `dir` with the environment `env`; its
    // exit status, or -1 (and the script's processes killed) when it did
    // not end within the task limit.
    int run_script(const std::string& script, const std::string& dir, std::vector<std::string> env) {
        std::string path = base_ + "/quick-start.sh";
        if (!write_file(path, script)) return -1;
        std::vector<std::string> words = {"/bin/sh", "-eu", path};
        std::vector<char*> argv = c_strings(words), envp = c_strings(env);
        pid_t pid = fork();
        if (pid < 0) return -1;
        if (pid == 0) {
            setpgid(0, 0);
            exec_child(-1, base_ + "/quick-start.out", dir, argv, envp);
        }
        setpgid(pid, pid);
        int code = exit_code(pid, 2 * task_limit);
        if (code == -1) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        return code;
    }
};

TEST_F(ReadmeQuickStartTest, TheAdministratorsCommandsEndWithAFinishedTask) {
    std::vector<std::string> block =
        first_code_block_after(read_file(KELP_SOURCE_DIR "/README.md"), "## For project administrators");
    ASSERT_FALSE(block.empty()) << "no commands under the README's heading";

    // A clean clone: the files git knows of, without build folders or slots.
    const std::string clone = base_ + "/clone";
    ASSERT_EQ(mkdir(clone.c_str(), 0755), 0);
    int copied = system(("cd '" KELP_SOURCE_DIR "' && git ls-files -co --exclude-standard 2>/dev/null | "
                         "tar -cf - --ignore-failed-read -T - 2>/dev/null | tar -xf - -C '" +
                         clone + "'")
                            .c_str());
    if (!file_exists(clone + "/README.md")) GTEST_SKIP() << "the sources are no git work tree: " << copied;

    std::string script;
    int builds = 0;
    for (const std::string& line : block) {
        if (line.empty() || line[0] == '#') continue;
        if (line.compare(0, 6, "cmake ") == 0) {
            // Step 1, in place: this test's own build.
            ++builds;
            script += "mkdir -p build && ln -s '" KELP_BIN_DIR "' build/bin\n";
            continue;
        }
        script += line + "\n";
    }
    ASSERT_EQ(builds, 1) << script;

    const char* path = getenv("PATH");
    std::vector<std::string> env = {"PATH=" + std::string(path ? path : "/usr/bin:/bin"), "HOME=" + home_,
                                    "VBOX_USER_HOME=" + vbox_home_,
                                    "KELP_VBOX_SCENARIO=" + base_ + "/scenario.txt"};
    int status = run_script(script, clone, env);
    std::string out = read_file(base_ + "/quick-start.out");
    ASSERT_EQ(status, 0) << script << "\n" << out << read_file(clone + "/my-task/stderr.txt");

    // What the README says the run leaves.
    const std::string task = clone + "/my-task";
    EXPECT_NE(out.find("outcome: finished, exit status 0"), std::string::npos) << out;
    EXPECT_EQ(read_file(task + "/velix_finish_called").substr(0, 2), "0\n");
    EXPECT_EQ(read_file(task + "/shared/result.txt").rfind("sum of 1..8 = 36", 0), 0u);
    EXPECT_FALSE(file_exists(task + "/vm_image.vdi"));
}

}  // namespace
}  // namespace e2e
