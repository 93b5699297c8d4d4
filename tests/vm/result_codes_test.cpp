// The line that names a result code logged in decimal: VirtualBox's codes
// get their hexadecimal form and, when the program knows them, their name;
// the program's own codes and success get no line.
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/vm/vm_fixture.h"
#include "vm/result_codes.h"

namespace {

using vboxmanage::log_vbox_result_code;

class ResultCodesTest : public VmTest {};

TEST_F(ResultCodesTest, NamesTheCodesOfVirtualBoxOnly) {
    const struct {
        uint32_t code;
        Lines expected;
    } cases[] = {
        {0x80BB0007u, {"Result code -2135228409 is 0x80BB0007 (VBOX_E_INVALID_OBJECT_STATE)."}},
        {0x80070057u, {"Result code -2147024809 is 0x80070057 (E_INVALIDARG)."}},
        {0x800706BAu, {"Result code -2147023174 is 0x800706BA (RPC_S_SERVER_UNAVAILABLE)."}},
        {0x80000000u, {"Result code -2147483648 is 0x80000000."}},
        {0x8FFFFFFFu, {"Result code -1879048193 is 0x8FFFFFFF."}},
        {0x90000000u, {}},
        {static_cast<uint32_t>(-148), {}},
        {static_cast<uint32_t>(-1000), {}},
        {0, {}},
        {87, {}},
    };
    for (const auto& c : cases) {
        capture_log();
        log_vbox_result_code(static_cast<int>(c.code));
        EXPECT_EQ(c.expected, log()) << std::hex << c.code;
    }
}

}  // namespace
