/*
 * Checks how HOST_INFO parses, clears and writes its XML record. Input fragments are wrapped in a
 * host_info element and parsed either in full or in the static-only mode; output is collected as a
 * string and compared with the exact lines expected. The tests also fix where reader and writer
 * differ, since some lines are written but not read back, and where the record leaves its
 * coprocessor list to the caller.
 */
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "initdata/host_info.h"
#include "support/error_codes.h"
#include "tests/initdata/init_data_fixture.h"
#include "tests/initdata/sample_records.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

int parse_host(const std::string& body, HOST_INFO& h, bool static_only = false) {
    return parse_text("<host_info>\n" + body + "</host_info>\n",
                      [&](XML_PARSER& xp) { return h.parse(xp, static_only); });
}

// Builds one OpenCL CPU platform with a single device. A null vendor leaves the vendor element
// out, which makes a platform that the reader refuses.
std::string platform(const char* vendor, const char* device) {
    std::string text = "<opencl_cpu_prop>\n";
    if (vendor) text += std::string("<platform_vendor>") + vendor + "</platform_vendor>\n";
    return text + "<opencl_cpu_info><name>" + device + "</name></opencl_cpu_info>\n</opencl_cpu_prop>\n";
}

// Negative benchmark results lose their sign, so -2.5 is stored as 2.5, and feature names are
// lowered; the time zone keeps its sign. product_name and mac_address are written by the record
// but ignored on reading, so both stay empty.
TEST(HostInfo, ParseNormalisesBenchmarksAndFeatures) {
    HOST_INFO h;
    ASSERT_EQ(0, parse_host("<p_fpops>-1e9</p_fpops>\n<p_iops>-2.5</p_iops>\n"
                            "<p_membw>3</p_membw>\n<p_features>FPU SSE2 VMX</p_features>\n"
                            "<p_vm_extensions_disabled>1</p_vm_extensions_disabled>\n"
                            "<timezone>-18000</timezone>\n<virtualbox_version>7.0.12</virtualbox_version>\n"
                            "<product_name>Tower</product_name>\n<mac_address>aa</mac_address>\n",
                            h));
    EXPECT_EQ(1e9, h.p_fpops);
    EXPECT_EQ(2.5, h.p_iops);
    EXPECT_EQ(3, h.p_membw);
    EXPECT_STREQ("fpu sse2 vmx", h.p_features);
    EXPECT_TRUE(h.p_vm_extensions_disabled);
    EXPECT_EQ(-18000, h.timezone);
    EXPECT_STREQ("7.0.12", h.virtualbox_version);
    EXPECT_STREQ("", h.product_name);
    EXPECT_STREQ("", h.mac_address);
}

// Unlike GLOBAL_PREFS, this reader passes over just the unknown tag and goes on with what is
// inside, so the nested p_ncpus is taken as the host's own.
TEST(HostInfo, UnknownElementsAreNotSkippedAsAWhole) {
    HOST_INFO h;
    ASSERT_EQ(0, parse_host("<future><p_ncpus>4</p_ncpus></future>\n", h));
    EXPECT_EQ(4, h.p_ncpus);
}

// In this mode elements outside the small set are ignored and the record is not cleared first:
// p_ncpus keeps the 2 set beforehand, and the coprocessor list stays empty.
TEST(HostInfo, StaticOnlyReadsBenchmarksAndCpid) {
    HOST_INFO h;
    h.p_ncpus = 2;
    ASSERT_EQ(0, parse_host("<p_ncpus>8</p_ncpus>\n<host_cpid>abc</host_cpid>\n"
                            "<p_fpops>5</p_fpops>\n<p_calculated>7</p_calculated>\n"
                            "<coprocs><coproc><type>x</type></coproc></coprocs>\n",
                            h, true));
    EXPECT_EQ(2, h.p_ncpus);
    EXPECT_STREQ("abc", h.host_cpid);
    EXPECT_EQ(5, h.p_fpops);
    EXPECT_EQ(7, h.p_calculated);
    EXPECT_EQ(0, h.coprocs.n_rsc);
}

// Calls parse_text directly because parse_host would add the end tag. What was read before the
// error stays in the record.
TEST(HostInfo, MissingEndTagIsASyntaxError) {
    HOST_INFO h;
    EXPECT_EQ(E_XML_SYNTAX, parse_text("<host_info>\n<p_ncpus>8</p_ncpus>\n",
                                       [&](XML_PARSER& xp) { return h.parse(xp); }));
    EXPECT_EQ(8, h.p_ncpus);
}

// Six platforms go in. The one without a vendor takes no slot, so vendors 1 to 4 land in slots 0
// to 3, and the fifth finds the array full.
TEST(HostInfo, OpenclCpuPlatformsNeedAVendorAndStopAtFour) {
    HOST_INFO h;
    std::string body = platform(nullptr, "nameless");
    for (int i = 1; i <= 5; i++) {
        std::string n = std::to_string(i);
        body += platform(("vendor " + n).c_str(), ("device " + n).c_str());
    }
    ASSERT_EQ(0, parse_host(body + "<p_ncpus>3</p_ncpus>\n", h));
    ASSERT_EQ(MAX_OPENCL_CPU_PLATFORMS, h.num_opencl_cpu_platforms);
    EXPECT_STREQ("vendor 1", h.opencl_cpu_prop[0].platform_vendor);
    EXPECT_STREQ("device 1", h.opencl_cpu_prop[0].opencl_prop.name);
    EXPECT_STREQ("vendor 4", h.opencl_cpu_prop[3].platform_vendor);
    EXPECT_STREQ("device 4", h.opencl_cpu_prop[3].opencl_prop.name);
    // The dropped fifth platform was read through to its end.
    EXPECT_EQ(3, h.p_ncpus);
}

// clear resets the host's own fields but not coprocs, so the 5 entries from the sample remain; a
// caller that wants them gone has to clear them separately.
TEST(HostInfo, ClearLeavesCoprocessorsAlone) {
    HOST_INFO h;
    fill_sample(h);
    h.clear();
    EXPECT_STREQ("", h.p_vendor);
    EXPECT_EQ(0, h.p_fpops);
    EXPECT_EQ(0, h.num_opencl_cpu_platforms);
    EXPECT_EQ(5, h.coprocs.n_rsc);
}

// Escaping differs by field: the domain name is written as stored, while the vendor has its
// less-than sign and ampersand replaced. Empty strings still give a line here.
TEST(HostInfo, WriterFormat) {
    HOST_INFO h;
    h.timezone = 60;
    strcpy(h.domain_name, "d<");
    strcpy(h.p_vendor, "A<B&C");
    strcpy(h.os_name, "Linux");
    std::string text = written_text([&](TEXT_STREAM& out) { h.write(out, true, true); });
    EXPECT_EQ(0u, text.find("<host_info>\n    <timezone>60</timezone>\n"
                            "    <domain_name>d<</domain_name>\n    <ip_addr></ip_addr>\n"
                            "    <host_cpid></host_cpid>\n    <p_ncpus>0</p_ncpus>\n"
                            "    <p_vendor>A&lt;B&amp;C</p_vendor>\n"))
        << text;
    EXPECT_THAT(text, HasSubstr("    <p_vm_extensions_disabled>0</p_vm_extensions_disabled>\n"));
    EXPECT_THAT(text, HasSubstr("    <os_name>Linux</os_name>\n    <os_version></os_version>\n"
                                "    <coprocs>\n    </coprocs>\n</host_info>\n"));
    // These lines are optional: they are left out while their string is empty or the platform
    // count is 0.
    for (const char* tag : {"product_name", "mac_address", "virtualbox_version", "opencl_cpu_prop"}) {
        EXPECT_THAT(text, Not(HasSubstr(tag)));
    }

    std::string bare = written_text([&](TEXT_STREAM& out) { h.write(out, false, false); });
    EXPECT_THAT(bare, Not(HasSubstr("domain_name")));
    EXPECT_THAT(bare, Not(HasSubstr("ip_addr")));
    EXPECT_THAT(bare, Not(HasSubstr("coprocs")));
}

// The optional lines follow os_version in this order, with the platforms last. Less-than signs and
// ampersands are escaped but greater-than signs are not. With the last argument false there is no
// coprocs element, even an empty one.
TEST(HostInfo, WriterAddsOptionalLinesAndPlatforms) {
    HOST_INFO h;
    strcpy(h.product_name, "Desk & Tower");
    strcpy(h.mac_address, "00:11");
    strcpy(h.virtualbox_version, "7.0 <beta>");
    h.num_opencl_cpu_platforms = 1;
    strcpy(h.opencl_cpu_prop[0].platform_vendor, "PV");
    std::string text = written_text([&](TEXT_STREAM& out) { h.write(out, true, false); });
    EXPECT_THAT(text, HasSubstr("    <os_version></os_version>\n"
                                "    <product_name>Desk &amp; Tower</product_name>\n"
                                "    <mac_address>00:11</mac_address>\n"
                                "    <virtualbox_version>7.0 &lt;beta></virtualbox_version>\n"
                                "<opencl_cpu_prop>\n   <platform_vendor>PV</platform_vendor>\n"
                                "   <opencl_cpu_info>\n"));
    EXPECT_THAT(text, HasSubstr("   </opencl_cpu_info>\n</opencl_cpu_prop>\n</host_info>\n"));
}

}  // namespace
