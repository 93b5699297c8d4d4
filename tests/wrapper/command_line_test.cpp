#include <string>
#include <vector>

#include "tests/wrapper/wrapper_fixture.h"
#include "wrapper/command_line.h"

namespace {

struct OPTIONS_CASE {
    std::vector<const char*> args;  // after the program name
    double trickle_period;
    double cpu_count_override;
    double memory_override_mb;
    int image_index;
    bool register_only;
};

TEST(CommandLine, OptionsAreMatchedWholeAndTakeTheNextArgument) {
    const OPTIONS_CASE cases[] = {
        {{}, 0, 0, 0, 0, false},
        {{"--trickle", "3600", "--nthreads", "2"}, 3600, 2, 0, 0, false},
        {{"--memory_size_mb", "1500.2", "--vmimage", "3", "--register_only"}, 0, 0, 1500.2, 3, true},
        {{"--vmimage", "abc"}, 0, 0, 0, 0, false},
        {{"--TRICKLE", "60", "--trickle=60", "--nthread", "4", "junk"}, 0, 0, 0, 0, false},
        // A value option consumes the next argument even if it is an
        // option, and the remaining options are then tested against it.
        {{"--trickle", "--nthreads", "2"}, 0, 2, 0, 0, false},
        {{"--vmimage", "--register_only"}, 0, 0, 0, 0, true},
        // A value option at the end has no value and changes nothing.
        {{"--nthreads", "3", "--memory_size_mb"}, 0, 3, 0, 0, false},
        {{"--register_only", "--trickle"}, 0, 0, 0, 0, true},
        // A CPU count or memory size that is not a positive number is
        // taken as not given.
        {{"--nthreads", "-5", "--memory_size_mb", "0"}, 0, 0, 0, 0, false},
        {{"--nthreads", "nan", "--memory_size_mb", "-2048"}, 0, 0, 0, 0, false},
        {{"--nthreads", "inf", "--memory_size_mb", "abc"}, 0, 0, 0, 0, false},
    };
    for (const OPTIONS_CASE& c : cases) {
        std::string label;
        for (const char* arg : c.args) label += std::string(arg) + " ";
        SCOPED_TRACE(label);
        std::vector<const char*> argv = {"kelpvisor"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(nullptr);
        WRAPPER_STATE state;
        scan_command_line(static_cast<int>(argv.size()) - 1, argv.data(), state);
        EXPECT_EQ(c.trickle_period, state.trickle_period);
        EXPECT_EQ(c.cpu_count_override, state.cpu_count_override);
        EXPECT_EQ(c.memory_override_mb, state.memory_override_mb);
        EXPECT_EQ(c.image_index, state.image_index);
        EXPECT_EQ(c.register_only, state.vm_settings.register_only_mode);
    }
}

}  // namespace
