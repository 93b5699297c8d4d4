/*
 * Checks the text form of PROXY_INFO in both directions: what parse accepts and stores, and what
 * write puts out. Two helpers connect the record to the shared fixture functions, so each test
 * works on plain strings. The text never carries the present flag; parse derives it from the
 * server names.
 */
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "initdata/proxy_info.h"
#include "support/error_codes.h"
#include "tests/initdata/init_data_fixture.h"
#include "tests/initdata/sample_records.h"

namespace {

using ::testing::HasSubstr;

// The lambda holds p by reference, so fields stored before an error stay visible to the caller;
// the missing end tag test relies on this.
int parse_proxy(const std::string& xml, PROXY_INFO& p) {
    return parse_text(xml, [&](XML_PARSER& xp) { return p.parse(xp); });
}

std::string written(const PROXY_INFO& p) {
    return written_text([&](TEXT_STREAM& out) { p.write(out); });
}

TEST(ProxyInfo, HttpProxyReadAndWrittenBack) {
    PROXY_INFO p;
    ASSERT_EQ(0, parse_proxy("<proxy_info><use_http_proxy/><http_server_name>proxy</http_server_name>"
                             "<http_server_port>3128</http_server_port></proxy_info>",
                             p));
    EXPECT_TRUE(p.use_http_proxy);
    EXPECT_TRUE(p.present);
    EXPECT_EQ(3128, p.http_server_port);
    EXPECT_FALSE(p.use_socks_proxy);
    // Comparing the whole text fixes the order and the treatment of unset fields: a flag that is
    // off gets no line, while empty texts and a zero port are still written.
    EXPECT_EQ("<proxy_info>\n"
              "    <use_http_proxy/>\n"
              "    <socks_server_name></socks_server_name>\n"
              "    <socks_server_port>0</socks_server_port>\n"
              "    <http_server_name>proxy</http_server_name>\n"
              "    <http_server_port>3128</http_server_port>\n"
              "    <socks5_user_name></socks5_user_name>\n"
              "    <socks5_user_passwd></socks5_user_passwd>\n"
              "    <http_user_name></http_user_name>\n"
              "    <http_user_passwd></http_user_passwd>\n"
              "    <no_proxy></no_proxy>\n"
              "</proxy_info>\n",
              written(p));
}

TEST(ProxyInfo, ParseClearsFirstAndPresentFollowsTheServerNames) {
    PROXY_INFO p;
    // Starting from a full record makes any value that parse failed to reset visible.
    fill_sample(p);
    ASSERT_EQ(0, parse_proxy("<proxy_info></proxy_info>", p));
    EXPECT_FALSE(p.present);
    EXPECT_FALSE(p.use_http_proxy);
    EXPECT_STREQ("", p.http_server_name);
    EXPECT_STREQ("", p.http_user_passwd);
    EXPECT_EQ(0, p.socks_server_port);

    // Flags may also carry a value, 1 for on and 0 for off, besides the bare element used above. A
    // socks server name alone is enough for present.
    ASSERT_EQ(0, parse_proxy("<proxy_info><socks_server_name>s</socks_server_name>"
                             "<use_socks_proxy>1</use_socks_proxy><use_http_auth>0</use_http_auth>"
                             "</proxy_info>",
                             p));
    EXPECT_TRUE(p.present);
    EXPECT_TRUE(p.use_socks_proxy);
    EXPECT_FALSE(p.use_http_auth);
}

TEST(ProxyInfo, UserNamesAreEncodedAndReadBackUnchanged) {
    PROXY_INFO written_proxy;
    fill_sample(written_proxy);
    std::string text = written(written_proxy);
    EXPECT_THAT(text, HasSubstr("    <use_http_proxy/>\n    <use_socks_proxy/>\n    <use_http_auth/>\n"));
    // Only the ampersand and the opening angle bracket are replaced; the closing bracket stays as
    // it is.
    EXPECT_THAT(text, HasSubstr("<http_user_name>web &amp; &lt;user></http_user_name>"));
    EXPECT_THAT(text, HasSubstr("<socks5_user_passwd>s&lt;cret</socks5_user_passwd>"));

    PROXY_INFO read;
    ASSERT_EQ(0, parse_proxy(text, read));
    expect_same(written_proxy, read);
}

TEST(ProxyInfo, MissingEndTagKeepsWhatWasRead) {
    PROXY_INFO p;
    EXPECT_EQ(E_XML_SYNTAX, parse_proxy("<proxy_info><http_server_port>8080</http_server_port>", p));
    EXPECT_EQ(8080, p.http_server_port);
    // A port without a server name does not make the proxy present.
    EXPECT_FALSE(p.present);
}

}  // namespace
