// Test fixture for the VM controller: every test runs in a fresh slot
// directory of its own (the current directory while it runs), with the
// runtime's init data loaded from a small init_data.xml written there and
// a controller whose VBoxManage runs go to a FAKE_RUNNER.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/velix_api.h"
#include "tests/vm/fake_runner.h"
#include "vm/vbox_vm.h"

using Lines = std::vector<std::string>;

// Saves the variables the environment set-up reads and changes, and puts
// them back afterwards.
class SAVED_ENV {
public:
    SAVED_ENV() {
        for (const char* name : names_) {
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

private:
    struct SAVED {
        const char* name;
        bool set;
        std::string value;
    };
    static constexpr const char* names_[] = {"HOME", "VBOX_USER_HOME", "PATH"};
    std::vector<SAVED> saved_;
};

class VmTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vm_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        slot = pattern;
        old_dir_ = std::filesystem::current_path();
        std::filesystem::current_path(slot);
        load_init_data("");
        vm.runner = &fake;
        vm.vm_base_name = "velix_vm";
        vm.vm_id = vm.vm_base_name;
    }

    void TearDown() override {
        std::filesystem::current_path(old_dir_);
        std::filesystem::remove_all(slot);
    }

    // Loads init data for slot 3, client 7.7.0, a host with "vmx" and
    // project directory "<slot>/project", plus `extra` elements (which
    // override the earlier ones).
    void load_init_data(const std::string& extra, const std::string& features = "fpu vmx sse2") {
        write_file("init_data.xml",
                   "<app_init_data>\n<major_version>7</major_version>\n<minor_version>7</minor_version>\n"
                   "<release>0</release>\n<slot>3</slot>\n<project_dir>" +
                       slot + "/project</project_dir>\n<host_info>\n<p_features>" + features +
                       "</p_features>\n</host_info>\n" + extra + "</app_init_data>\n");
        testing::internal::CaptureStderr();
        int result = velix_load_init_data();
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(0, result) << err;
    }

    static void write_file(const std::string& path, const std::string& content) {
        std::ofstream out(path, std::ios::binary);
        out << content;
    }

    static std::string read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Starts collecting standard error; log() ends it and returns the
    // wrapper log messages written meanwhile.
    static void capture_log() { testing::internal::CaptureStderr(); }
    static Lines log() { return messages(testing::internal::GetCapturedStderr()); }

    // Splits standard error into wrapper log messages (the text after the
    // time stamp and process id); a line without the prefix continues the
    // message before it.
    static Lines messages(const std::string& err) {
        Lines out;
        size_t pos = 0;
        while (pos < err.size()) {
            size_t end = err.find('\n', pos);
            if (end == std::string::npos) end = err.size();
            std::string line = err.substr(pos, end - pos);
            size_t body = message_start(line);
            if (body != std::string::npos) {
                out.push_back(line.substr(body));
            } else if (!out.empty()) {
                out.back() += "\n" + line;
            } else {
                out.push_back(line);
            }
            pos = end + 1;
        }
        return out;
    }

    // Offset of the message after "YYYY-MM-DD HH:MM:SS (pid): ", or npos.
    static size_t message_start(const std::string& line) {
        const char* shape = "dddd-dd-dd dd:dd:dd (";
        size_t n = strlen(shape);
        if (line.size() < n) return std::string::npos;
        for (size_t i = 0; i < n; ++i) {
            bool ok = shape[i] == 'd' ? isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == shape[i];
            if (!ok) return std::string::npos;
        }
        size_t close = line.find("): ", n);
        if (close == std::string::npos || close == n) return std::string::npos;
        for (size_t i = n; i < close; ++i)
            if (!isdigit(static_cast<unsigned char>(line[i]))) return std::string::npos;
        return close + 3;
    }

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

    std::string slot;
    FAKE_RUNNER fake;
    vboxmanage::VBOX_VM vm;

private:
    std::filesystem::path old_dir_;
};
