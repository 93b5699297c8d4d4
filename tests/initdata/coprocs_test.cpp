#include <ostream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "initdata/coprocs.h"
#include "support/error_codes.h"
#include "tests/initdata/init_data_fixture.h"
#include "tests/initdata/sample_records.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

int parse_coprocs(const std::string& body, COPROCS& set) {
    return parse_text("<coprocs>\n" + body + "</coprocs>\n",
                      [&](XML_PARSER& xp) { return set.parse(xp); });
}

struct FILL_IN_CASE {
    const char* name;
    const char* element;
    double peak_flops;
    double available_ram;
};

void PrintTo(const FILL_IN_CASE& c, std::ostream* os) { *os << c.name; }

const FILL_IN_CASE fill_in_cases[] = {
    {"nvidia_from_clock_rate",
     "<coproc_cuda><clockRate>1000000</clockRate><multiProcessorCount>16</multiProcessorCount>"
     "<major>2</major><minor>0</minor><totalGlobalMem>2147483648</totalGlobalMem></coproc_cuda>",
     1.024e12, 2147483648.0},
    {"nvidia_given_values_kept",
     "<coproc_cuda><peak_flops>7e11</peak_flops><available_ram>1000</available_ram>"
     "<clockRate>1000000</clockRate><totalGlobalMem>5</totalGlobalMem></coproc_cuda>",
     7e11, 1000},
    {"nvidia_minor_nonzero",
     "<coproc_cuda><clockRate>1000</clockRate><multiProcessorCount>2</multiProcessorCount>"
     "<major>2</major><minor>1</minor></coproc_cuda>",
     1000.0 * 1000 * 2 * 48 * 2, 0},
    {"nvidia_from_opencl_capability",
     "<coproc_cuda><coproc_opencl><nv_compute_capability_major>3</nv_compute_capability_major>"
     "<max_compute_units>8</max_compute_units><max_clock_frequency>1000</max_clock_frequency>"
     "</coproc_opencl></coproc_cuda>",
     192.0 * 2 * 8 * 1000 * 1e6, 0},
    {"nvidia_from_compute_units",
     "<coproc_cuda><coproc_opencl><max_compute_units>10</max_compute_units>"
     "<max_clock_frequency>1000</max_clock_frequency></coproc_opencl></coproc_cuda>",
     10.0 * 1000 * 96 * 1e6, 0},
    {"nvidia_nothing_known", "<coproc_cuda><count>1</count></coproc_cuda>", 5e10, 0},
    {"nvidia_unknown_major_gives_128_cores",
     "<coproc_cuda><clockRate>1000</clockRate><multiProcessorCount>1</multiProcessorCount>"
     "<major>9</major></coproc_cuda>",
     1000.0 * 1000 * 128 * 2, 0},
    {"ati_from_simd",
     "<coproc_ati><numberOfSIMD>20</numberOfSIMD><wavefrontSize>64</wavefrontSize>"
     "<engineClock>850</engineClock><localRAM>1024</localRAM></coproc_ati>",
     5.44e12, 1073741824.0},
    {"ati_from_opencl_simd",
     "<coproc_ati><coproc_opencl><amd_simd_per_compute_unit>4</amd_simd_per_compute_unit>"
     "<max_compute_units>10</max_compute_units><amd_simd_width>16</amd_simd_width>"
     "<amd_simd_instruction_width>5</amd_simd_instruction_width>"
     "<max_clock_frequency>1000</max_clock_frequency></coproc_opencl></coproc_ati>",
     4.0 * 10 * 2 * 16 * 5 * 1000 * 1e6, 0},
    {"ati_from_compute_units",
     "<coproc_ati><coproc_opencl><max_compute_units>10</max_compute_units>"
     "<max_clock_frequency>1000</max_clock_frequency></coproc_opencl></coproc_ati>",
     8e11, 0},
    {"ati_large_local_ram", "<coproc_ati><localRAM>8192</localRAM></coproc_ati>", 5e10,
     8589934592.0},
    {"intel_without_opencl", "<coproc_intel_gpu><count>1</count></coproc_intel_gpu>", 4.5e10, 0},
    {"intel_from_opencl",
     "<coproc_intel_gpu><coproc_opencl><max_compute_units>24</max_compute_units>"
     "<max_clock_frequency>1100</max_clock_frequency>"
     "<global_mem_size>3221225472</global_mem_size></coproc_opencl></coproc_intel_gpu>",
     24.0 * 1100 * 8 * 1e6, 3221225472.0},
    // The unit product is formed in 32 bits: 2^29 * 1 * 8 wraps to 0.
    {"intel_product_wraps_to_zero",
     "<coproc_intel_gpu><coproc_opencl><max_compute_units>536870912</max_compute_units>"
     "<max_clock_frequency>1</max_clock_frequency></coproc_opencl></coproc_intel_gpu>",
     4.5e10, 0},
};

class VendorFillIns : public testing::TestWithParam<FILL_IN_CASE> {};

TEST_P(VendorFillIns, MissingSpeedAndMemoryAreEstimated) {
    const FILL_IN_CASE& c = GetParam();
    COPROCS set;
    ASSERT_EQ(0, parse_coprocs(c.element, set));
    ASSERT_EQ(1, set.n_rsc);
    EXPECT_DOUBLE_EQ(c.peak_flops, set.coprocs[0].peak_flops);
    EXPECT_DOUBLE_EQ(c.available_ram, set.coprocs[0].available_ram);
}

INSTANTIATE_TEST_SUITE_P(Cases, VendorFillIns, testing::ValuesIn(fill_in_cases),
                         [](const testing::TestParamInfo<FILL_IN_CASE>& info) {
                             return std::string(info.param.name);
                         });

TEST(Coprocs, SlotsTakeDevicesInOrderUpToEight) {
    std::string body;
    for (int i = 0; i < 9; i++) {
        body += "<coproc><type>miner_asic</type><count>" + std::to_string(i + 1) + "</count></coproc>\n";
    }
    COPROCS set;
    ASSERT_EQ(0, parse_coprocs("<coproc_ati><count>4</count></coproc_ati>\n" + body, set));
    EXPECT_EQ(MAX_RSC, set.n_rsc);
    EXPECT_STREQ("ATI", set.coprocs[0].type);
    EXPECT_EQ(4, set.coprocs[0].count);
    EXPECT_EQ(-1, set.coprocs[0].estimated_delay);
    EXPECT_STREQ("miner_asic", set.coprocs[7].type);
    EXPECT_EQ(7, set.coprocs[7].count);
}

TEST(Coprocs, PlainDeviceFields) {
    COPROCS set;
    ASSERT_EQ(0, parse_coprocs("<coproc>\n<type>miner_asic</type>\n<count>2</count>\n"
                               "<peak_flops>1e12</peak_flops>\n<req_secs>10</req_secs>\n"
                               "<req_instances>1.5</req_instances>\n<non_gpu/>\n"
                               "<device_nums>3 1 4</device_nums>\n<unknown>x</unknown>\n"
                               "</coproc>\n",
                               set));
    ASSERT_EQ(1, set.n_rsc);
    const COPROC& c = set.coprocs[0];
    EXPECT_EQ(2, c.count);
    EXPECT_EQ(1e12, c.peak_flops);
    EXPECT_EQ(10, c.req_secs);
    EXPECT_EQ(1.5, c.req_instances);
    EXPECT_TRUE(c.non_gpu);
    ASSERT_EQ(3, c.device_num_count);
    EXPECT_EQ(3, c.device_nums[0]);
    EXPECT_EQ(1, c.device_nums[1]);
    EXPECT_EQ(4, c.device_nums[2]);
}

TEST(Coprocs, DeviceWithoutTypeIsReportedAndDropped) {
    COPROCS set;
    testing::internal::CaptureStderr();
    int retval = parse_coprocs("<coproc><count>2</count></coproc>\n"
                               "<coproc><type>miner_asic</type></coproc>\n",
                               set);
    std::string messages = testing::internal::GetCapturedStderr();
    ASSERT_EQ(0, retval);
    EXPECT_EQ("failed to parse <coproc>: -112\n", messages);
    ASSERT_EQ(1, set.n_rsc);
    EXPECT_STREQ("miner_asic", set.coprocs[0].type);
}

TEST(Coprocs, FailingVendorElementLeavesNoTrace) {
    COPROCS set;
    // The OpenCL element's failure (end of input) ends the vendor parse.
    EXPECT_EQ(E_XML_SYNTAX,
              parse_text("<coprocs><coproc_cuda><clockRate>5</clockRate><coproc_opencl>",
                         [&](XML_PARSER& xp) { return set.parse(xp); }));
    EXPECT_EQ(0, set.n_rsc);
    EXPECT_EQ(0, set.nvidia.clockRate);
    EXPECT_STREQ("NVIDIA", set.nvidia.type);
}

TEST(Coprocs, NvidiaTriplesAndPciLocations) {
    COPROCS set;
    ASSERT_EQ(0, parse_coprocs("<coproc_cuda>\n<maxThreadsDim>512 512 64</maxThreadsDim>\n"
                               "<maxGridSize>7 8 9</maxGridSize>\n<maxGridSize>65535</maxGridSize>\n"
                               "<pci_info><bus_id>1</bus_id><device_id>2</device_id>"
                               "<domain_id>3</domain_id></pci_info>\n</coproc_cuda>\n",
                               set));
    const NVIDIA_GPU_INFO& n = set.nvidia;
    EXPECT_EQ(512, n.maxThreadsDim[0]);
    EXPECT_EQ(512, n.maxThreadsDim[1]);
    EXPECT_EQ(64, n.maxThreadsDim[2]);
    EXPECT_EQ(65535, n.maxGridSize[0]);
    EXPECT_EQ(8, n.maxGridSize[1]);
    EXPECT_EQ(9, n.maxGridSize[2]);
    ASSERT_EQ(1, n.pci_info_count);
    EXPECT_EQ(1, n.pci_infos[0].bus_id);
    EXPECT_EQ(2, n.pci_infos[0].device_id);
    EXPECT_EQ(3, n.pci_infos[0].domain_id);
}

TEST(Coprocs, MorePciLocationsThanInstancesAreDropped) {
    std::string body = "<coproc_cuda>\n";
    for (int i = 0; i < MAX_COPROC_INSTANCES + 5; i++) {
        body += "<pci_info><bus_id>" + std::to_string(i) + "</bus_id></pci_info>\n";
    }
    COPROCS set;
    ASSERT_EQ(0, parse_coprocs(body + "</coproc_cuda>\n", set));
    EXPECT_EQ(MAX_COPROC_INSTANCES, set.nvidia.pci_info_count);
    EXPECT_EQ(MAX_COPROC_INSTANCES - 1, set.nvidia.pci_infos[MAX_COPROC_INSTANCES - 1].bus_id);
}

TEST(Coprocs, MissingEndTagIsASyntaxError) {
    COPROCS set;
    EXPECT_EQ(E_XML_SYNTAX, parse_text("<coprocs><coproc><type>x</type></coproc>",
                                       [&](XML_PARSER& xp) { return set.parse(xp); }));
}

TEST(Coprocs, RoundTripSkipsSlotZero) {
    COPROCS written;
    fill_sample(written);
    std::string text = written_text([&](TEXT_STREAM& out) { written.write(out, false); });
    EXPECT_THAT(text, Not(HasSubstr("<type>CPU</type>")));
    EXPECT_THAT(text, Not(HasSubstr("req_secs")));
    EXPECT_THAT(text, HasSubstr("<type>miner_asic</type>\n   <count>3</count>\n   <coproc_opencl>\n"
                                "      <name>asic device</name>\n"));

    COPROCS read;
    ASSERT_EQ(0, parse_text(text, [&](XML_PARSER& xp) { return read.parse(xp); })) << text;
    expect_same(written, read);

    // Written again, the first device read (now in slot 0) is lost.
    std::string again = written_text([&](TEXT_STREAM& out) { read.write(out, false); });
    EXPECT_THAT(again, Not(HasSubstr("<coproc_cuda>")));
    EXPECT_THAT(again, HasSubstr("<coproc_ati>"));
}

TEST(Coprocs, WriterFormat) {
    COPROCS set;
    strcpy(set.coprocs[1].type, "CUDA");
    strcpy(set.coprocs[2].type, "something");
    set.coprocs[2].count = 3;
    set.coprocs[2].req_secs = 1.5;
    set.nvidia.count = 1;
    set.nvidia.pci_infos[0] = {4, 5, 6};
    set.n_rsc = 3;
    std::string text = written_text([&](TEXT_STREAM& out) { set.write(out, true); });
    EXPECT_EQ(0u, text.find("    <coprocs>\n<coproc_cuda>\n   <count>1</count>\n   <name></name>\n"
                            "   <available_ram>0.000000</available_ram>\n   <have_cuda>0</have_cuda>\n"
                            "   <have_opencl>0</have_opencl>\n   <req_secs>0.000000</req_secs>\n"
                            "   <req_instances>0.000000</req_instances>\n"
                            "   <estimated_delay>-1.000000</estimated_delay>\n"
                            "   <peak_flops>0.000000</peak_flops>\n"))
        << text;
    // With the request lines, no PCI locations are written.
    EXPECT_THAT(text, Not(HasSubstr("<pci_info>")));
    EXPECT_THAT(text, HasSubstr("   <maxThreadsDim>0 0 0</maxThreadsDim>\n"));
    EXPECT_THAT(text, HasSubstr("</coproc_cuda>\n<coproc>\n   <type>something</type>\n"
                                "   <count>3</count>\n   <req_secs>1.500000</req_secs>\n"
                                "   <req_instances>0.000000</req_instances>\n"
                                "   <estimated_delay>0.000000</estimated_delay>\n"
                                "</coproc>\n    </coprocs>\n"));

    std::string without = written_text([&](TEXT_STREAM& out) { set.write(out, false); });
    EXPECT_THAT(without, HasSubstr("<pci_info>\n   <bus_id>4</bus_id>\n   <device_id>5</device_id>\n"
                                   "   <domain_id>6</domain_id>\n</pci_info>\n</coproc_cuda>\n"));
}

TEST(Coprocs, OpenclDeviceWriterFormat) {
    OPENCL_DEVICE_INFO d;
    strcpy(d.name, "dev<1>");
    d.vendor_id = 4318;
    d.available = 5;
    d.global_mem_size = 8589934592ULL;
    d.device_num = 2;
    d.peak_flops = 1e9;
    std::string text = written_text([&](TEXT_STREAM& out) { d.write(out, "coproc_opencl", false); });
    EXPECT_EQ(0u, text.find("   <coproc_opencl>\n      <name>dev<1></name>\n      <vendor></vendor>\n"
                            "      <vendor_id>4318</vendor_id>\n      <available>1</available>\n"));
    EXPECT_THAT(text, HasSubstr("      <global_mem_size>8589934592</global_mem_size>\n"));
    EXPECT_THAT(text, HasSubstr("      <opencl_driver_version></opencl_driver_version>\n"
                                "   </coproc_opencl>\n"));
    EXPECT_THAT(text, Not(HasSubstr("device_num")));

    std::string scheduling = written_text([&](TEXT_STREAM& out) { d.write(out, "x", true); });
    EXPECT_THAT(scheduling, HasSubstr("      <device_num>2</device_num>\n"
                                      "      <peak_flops>1000000000.000000</peak_flops>\n"
                                      "      <opencl_available_ram>0.000000</opencl_available_ram>\n"
                                      "      <opencl_device_index>0</opencl_device_index>\n"
                                      "      <warn_bad_cuda>0</warn_bad_cuda>\n   </x>\n"));
}

TEST(Coprocs, OpenclVendorIdKeepsTheLow32Bits) {
    OPENCL_DEVICE_INFO d;
    ASSERT_EQ(0, parse_text("<coproc_opencl><vendor_id>0x100001002</vendor_id>"
                            "<warn_bad_cuda/><device_num>3</device_num></coproc_opencl>",
                            [&](XML_PARSER& xp) { return d.parse(xp, "/coproc_opencl"); }));
    EXPECT_EQ(0x1002u, d.vendor_id);
    EXPECT_TRUE(d.warn_bad_cuda);
    EXPECT_EQ(3, d.device_num);
}

}  // namespace
