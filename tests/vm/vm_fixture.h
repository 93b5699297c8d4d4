// Test fixture for the VM controller: every test runs in a fresh slot
// directory of its own (the current directory while it runs), with the
// init data read from a small init_data.xml written there and a
// controller whose VBoxManage runs go to a FAKE_RUNNER. Tests set the
// values the driver would hand in (settings, job, init_data), give them
// to the controller with configure(), and judge it by facts(), the
// fake's record of commands, the files and the log; what has no outside
// sign is read through VBOX_VM_PROBE.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "initdata/app_init_data.h"
#include "tests/common/files.h"
#include "tests/common/log_messages.h"
#include "tests/common/temp_dir.h"
#include "tests/vm/fake_runner.h"
#include "tests/vm/vbox_vm_probe.h"
#include "vm/vbox_vm.h"

using Lines = std::vector<std::string>;

// The process id the tests' VM logs name when no real process stands
// behind the VM: above the largest id the kernel hands out, so that a stop
// that falls back to killing the VM process can reach no process.
constexpr int NO_SUCH_PID = 4194305;

// Saves environment variables and puts them back afterwards; by default
// the ones the environment set-up reads and changes.
class SAVED_ENV {
public:
    explicit SAVED_ENV(std::initializer_list<const char*> names = {"HOME", "VBOX_USER_HOME", "PATH"}) {
        for (const char* name : names) {
            const char* value = getenv(name);
            saved_.push_back({name, value != nullptr, value ? value : ""});
        }
    }
    ~SAVED_ENV() {
        for (const SAVED& s : saved_) {
            if (s.set)
                setenv(s.name, s.value.c_str(), 1);
            else
                unsetenv(s.name);
        }
    }
    SAVED_ENV(const SAVED_ENV&) = delete;
    SAVED_ENV& operator=(const SAVED_ENV&) = delete;

private:
    struct SAVED {
        const char* name;
        bool set;
        std::string value;
    };
    std::vector<SAVED> saved_;
};

class VmTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(slot.empty());
        ASSERT_TRUE(in_slot_.entered());
        settings.vm_base_name = "velix_vm";
        load_init_data("");
        // The operations aim at the VM velix_vm, as after a bring-up; the
        // adoption's state query is forgotten.
        vm.adopt_named_vm();
        fake.clear();
    }

    // Hands settings, job and init_data to the controller, as the driver
    // does after each load of the init data.
    void configure() { vm.configure(settings, job, init_data); }

    // Lets setup_environment find VirtualBox `version` and the guest
    // additions image at `additions` ("": none); forgets its commands.
    void use_virtualbox(const std::string& version, const std::string& additions = "") {
        fake.clear();
        fake.answer("--version", version + "\n");
        fake.answer("list systemproperties", "Default Guest Additions ISO:     " + additions + "\n");
        ASSERT_EQ(0, vm.setup_environment());
        fake.clear();
    }

    // Gives the controller init data for slot 3, client 7.7.0, a host with "vmx" and
    // project directory "<slot>/project", plus `extra` elements (which
    // override the earlier ones).
    void load_init_data(const std::string& extra, const std::string& features = "fpu vmx sse2") {
        write_file("init_data.xml",
                   "<app_init_data>\n<major_version>7</major_version>\n<minor_version>7</minor_version>\n"
                   "<release>0</release>\n<slot>3</slot>\n<project_dir>" +
                       slot + "/project</project_dir>\n<host_info>\n<p_features>" + features +
                       "</p_features>\n</host_info>\n" + extra + "</app_init_data>\n");
        FILE* f = fopen("init_data.xml", "r");
        ASSERT_NE(nullptr, f);
        int result = parse_init_data_file(f, init_data);
        fclose(f);
        ASSERT_EQ(0, result);
        configure();
    }

    // Starts collecting standard error; log() ends it and returns the
    // wrapper log messages written meanwhile.
    static void capture_log() { testing::internal::CaptureStderr(); }
    static Lines log() { return log_messages(testing::internal::GetCapturedStderr()); }

    static bool has_line(const Lines& lines, const std::string& line) {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }

    // The fake's command lines without the "VBoxManage -q " prefix.
    Lines arguments() const {
        Lines out;
        for (const std::string& c : fake.commands) {
            EXPECT_EQ(0u, c.rfind("VBoxManage -q ", 0)) << c;
            out.push_back(c.substr(std::min<size_t>(c.size(), 14)));
        }
        return out;
    }

private:
    // Declared first: the slot exists and is the current directory before
    // the members below are made, and is left and removed after they go.
    TempDir slot_dir_{"vm_test"};
    ScopedChdir in_slot_{slot_dir_.path()};

protected:
    std::string slot = slot_dir_.path();
    VM_SETTINGS settings;
    VBOX_JOB job;
    APP_INIT_DATA init_data;
    FAKE_RUNNER fake;
    vboxmanage::VBOX_VM vm{fake};
};
