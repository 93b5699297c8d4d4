// The guest tool in a second process against the host channel in this one,
// through one image file.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "floppy/floppy_io.h"
#include "tests/common/child_process.h"
#include "tests/floppy/floppy_image_fixture.h"

using namespace FloppyIONS;

namespace {

// Generous bound for one tool run, also on a loaded machine.
constexpr double RUN_LIMIT_SECONDS = 120;

struct TOOL_RUN {
    int status = -1;  // exit status, or -1 if the tool did not exit normally
    std::string out;
    std::string err;
};

std::vector<const char*> tool_names() {
    std::vector<const char*> names = {"floppyio"};
#ifdef KELP_FLOPPYIO_STATIC
    names.push_back("floppyio-static");
#endif
    return names;
}

}  // namespace

class FloppyioToolTest : public FloppyImageTest,
                         public testing::WithParamInterface<const char*> {
protected:
    // Starts the tool with `args`; standard input from `input`, outputs
    // into files of the test directory.
    pid_t start(const std::vector<std::string>& args, const std::string& input = "") {
        write_file(path("stdin"), input);
        const std::string tool = std::string(KELP_BIN_DIR) + "/" + GetParam();
        std::vector<char*> argv = {const_cast<char*>(tool.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, path("stdin").c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, path("stdout").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, path("stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0) << tool;
        return rc == 0 ? pid : -1;
    }

    TOOL_RUN finish(pid_t pid) {
        TOOL_RUN run;
        if (pid <= 0) return run;
        int status = 0;
        if (!wait_for_exit(pid, status, RUN_LIMIT_SECONDS)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "tool did not end";
            return run;
        }
        if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
        run.out = read_file(path("stdout"));
        run.err = read_file(path("stderr"));
        return run;
    }

    TOOL_RUN run(const std::vector<std::string>& args, const std::string& input = "") {
        return finish(start(args, input));
    }
};

TEST_P(FloppyioToolTest, ExchangesMessagesWithTheHost) {
    FloppyIO host(image());
    ASSERT_EQ(host.send("VELIX_USERID=7\nVELIX_AUTHENTICATOR=abc\n"), 39);

    TOOL_RUN received = run({"receive", image()});
    EXPECT_EQ(received.status, 0) << received.err;
    EXPECT_EQ(received.out, "VELIX_USERID=7\nVELIX_AUTHENTICATOR=abc\n");
    EXPECT_EQ(image_bytes()[HOST_TO_GUEST_CONTROL], 0);

    TOOL_RUN sent = run({"send", image(), "from the argument"});
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(host.receive(), "from the argument");

    sent = run({"send", image()}, "line one\nline two\n");
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(host.receive(), "line one\nline two\n");

    // The guest's sends leave the host's area alone.
    EXPECT_EQ(image_bytes().substr(0, 14), "VELIX_USERID=7");
}

TEST_P(FloppyioToolTest, SynchronisedExchangeBothWays) {
    FloppyIO host(image(), F_SYNC);
    host.sync_timeout = 60;

    // The tool waits for the message; the host's send waits until it is read.
    pid_t receiver = start({"--sync", "--timeout", "60", "receive", image()});
    EXPECT_EQ(host.send("go"), 2) << host.error_text;
    TOOL_RUN received = finish(receiver);
    EXPECT_EQ(received.status, 0) << received.err;
    EXPECT_EQ(received.out, "go");

    // The tool's send waits until the host has read the reply.
    pid_t sender = start({"--timeout", "60", "send", image(), "done"});
    std::string reply;
    EXPECT_EQ(host.receive(reply), 4) << host.error_text;
    EXPECT_EQ(reply, "done");
    TOOL_RUN sent = finish(sender);
    EXPECT_EQ(sent.status, 0) << sent.err;
}

TEST_P(FloppyioToolTest, ExitStatusesAndMessages) {
    { FloppyIO host(image()); }
    const std::string missing = path("missing.img");
    struct CASE {
        std::vector<std::string> args;
        int status;
        const char* err;  // part of standard error
    };
    const CASE cases[] = {
        {{}, 2, "Usage: floppyio"},
        {{"listen", image()}, 2, "unknown command: listen"},
        {{"receive"}, 2, "receive takes one IMAGE_OR_DEVICE"},
        {{"send", image(), "a", "b"}, 2, "at most one TEXT"},
        {{"--timeout", "soon", "receive", image()}, 2, "bad --timeout value: soon"},
        {{"--verbose", "receive", image()}, 2, "unknown option: --verbose"},
        {{"receive", missing}, 1, "missing.img: No such file or directory"},
        {{"--timeout", "1", "receive", image()}, 3, "Timed-out while waiting for sync!"},
    };
    for (const CASE& c : cases) {
        TOOL_RUN r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // A missing image is not created by the guest.
    EXPECT_FALSE(std::filesystem::exists(missing));

    TOOL_RUN help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: floppyio", 0), 0u);

    TOOL_RUN cut = run({"send", image()}, std::string(20000, 'm'));
    EXPECT_EQ(cut.status, 4);
    EXPECT_NE(cut.err.find("cut from 20000 to 14334 bytes"), std::string::npos) << cut.err;
    FloppyIO host(image(), F_NOCREATE | F_NORESET);
    EXPECT_EQ(host.receive(), std::string(14334, 'm'));

    TOOL_RUN dashes = run({"send", "--", image(), "--text"});
    EXPECT_EQ(dashes.status, 0) << dashes.err;
    EXPECT_EQ(host.receive(), "--text");
}

INSTANTIATE_TEST_SUITE_P(Builds, FloppyioToolTest, testing::ValuesIn(tool_names()),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             return name == "floppyio" ? std::string("shared")
                                                       : std::string("static");
                         });
