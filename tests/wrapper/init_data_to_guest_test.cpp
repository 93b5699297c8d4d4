#include <cstring>

#include "tests/wrapper/wrapper_fixture.h"
#include "wrapper/init_data_to_guest.h"

namespace {

class InitDataToGuest : public WrapperTest {
protected:
    void SetUp() override {
        WrapperTest::SetUp();
        state.job.enable_floppyio = true;
    }
};

TEST_F(InitDataToGuest, VariableFormCarriesIdentityAndCredit) {
    state.job.enable_qmol_dataformat = true;
    APP_INIT_DATA& aid = state.init_data;
    strcpy(aid.user_name, "Ada");
    strcpy(aid.authenticator, "0123abcd");
    aid.userid = 12;
    aid.hostid = 77;
    aid.user_total_credit = 1234.5;
    aid.host_total_credit = 0.1;
    EXPECT_EQ(Lines{"floppy_send"}, transcript([&] { send_init_data_to_guest(aid, state.job, vm); }));
    EXPECT_EQ((std::vector<std::string>{"VELIX_USERNAME=Ada\nVELIX_AUTHENTICATOR=0123abcd\nVELIX_USERID=12\n"
                                        "VELIX_HOSTID=77\nVELIX_USER_TOTAL_CREDIT=1234.5\n"
                                        "VELIX_HOST_TOTAL_CREDIT=0.10000000000000001\n"}),
              vm.floppy_messages);
}

// The whole file, however large (the floppy channel cuts it), up to its
// first NUL byte.
TEST_F(InitDataToGuest, FileFormSendsTheWholeInitDataFile) {
    std::string big = "<app_init_data>\n" + std::string(20000, 'x') + "\n</app_init_data>\n";
    write_file("init_data.xml", big + std::string(1, '\0') + "after the NUL");
    EXPECT_EQ(Lines{"floppy_send"}, transcript([&] { send_init_data_to_guest(state.init_data, state.job, vm); }));
    EXPECT_EQ(std::vector<std::string>{big}, vm.floppy_messages);
}

TEST_F(InitDataToGuest, MissingInitDataFileSendsAnEmptyMessageAfterAWarning) {
    EXPECT_EQ((Lines{"log: WARNING: Cannot write init_data.xml to floppy abstration device", "floppy_send"}),
              transcript([&] { send_init_data_to_guest(state.init_data, state.job, vm); }));
    EXPECT_EQ(std::vector<std::string>{""}, vm.floppy_messages);
}

TEST_F(InitDataToGuest, NothingHappensWithoutTheFloppy) {
    state.job.enable_floppyio = false;
    state.job.enable_qmol_dataformat = true;
    EXPECT_EQ(Lines{}, transcript([&] { send_init_data_to_guest(state.init_data, state.job, vm); }));
    EXPECT_TRUE(vm.floppy_messages.empty());
}

}  // namespace
