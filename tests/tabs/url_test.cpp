/*
 * Pins down how the URL helpers of app::tb read text, with the expected answers written out by
 * hand. ParseUrl fills a Url, and OriginOf and IsNonPublicHost work on that record; OriginOfUrl,
 * HostOf, IsAllowedTopLevel and NormalizeOrigin take the text itself. Refusals come in three
 * shapes: false from ParseUrl, an empty string from OriginOfUrl and HostOf, and a bridge error
 * with a fixed message from NormalizeOrigin.
 */
#include "tabs/url.h"

#include "core/app.h"
#include "support/errors.h"

#include <gtest/gtest.h>

namespace
{

using app::tb::Url;

TEST(TabUrl, SplitsSchemeHostPortAndPathStart)
{
    // One Url serves the parses below, so ParseUrl must reset what the last text left: pathStart
    // falls back to -1 for a text without a path, and hasAuthority to false for mailto:x.
    Url u;
    ASSERT_TRUE(app::tb::ParseUrl("HTTP://Ab.CD:80/a", u));
    EXPECT_EQ(u.scheme, "http");
    EXPECT_EQ(u.host, "ab.cd");
    EXPECT_EQ(u.port, "80");
    EXPECT_EQ(u.pathStart, 15);
    EXPECT_TRUE(u.hasAuthority);
    EXPECT_EQ(app::tb::OriginOf(u), "http://ab.cd");

    ASSERT_TRUE(app::tb::ParseUrl("https://[::1]:8443/x", u));
    EXPECT_EQ(u.host, "[::1]");
    EXPECT_EQ(u.port, "8443");
    EXPECT_TRUE(u.ipv6);
    EXPECT_EQ(app::tb::OriginOf(u), "https://[::1]:8443");
    EXPECT_TRUE(app::tb::IsNonPublicHost(u));

    ASSERT_TRUE(app::tb::ParseUrl("http://a@b@host:1", u));
    // The last @ ends the user info, so an earlier one belongs to it and cannot pass for the start
    // of the host.
    EXPECT_EQ(u.userinfo, "a@b");
    EXPECT_EQ(u.host, "host");
    EXPECT_EQ(u.pathStart, -1);

    ASSERT_TRUE(app::tb::ParseUrl("http://h\\p", u));
    EXPECT_EQ(u.host, "h");
    EXPECT_EQ(u.pathStart, 8);

    ASSERT_TRUE(app::tb::ParseUrl("mailto:x", u));
    EXPECT_FALSE(u.hasAuthority);
    EXPECT_FALSE(app::tb::IsHttp("mailto:x"));

    ASSERT_TRUE(app::tb::ParseUrl("http://h:080", u));
    // The default port is left out of the origin when written as 80, but 080 is kept as text.
    EXPECT_EQ(app::tb::OriginOf(u), "http://h:080");
}

TEST(TabUrl, RefusesMalformedText)
{
    for (const char* text :
         {"http://h:12ab/", "http://[::1/", "http://[::1]x/", "1http://x", ":x", "noscheme", "ht_tp://x"})
    {
        Url u;
        EXPECT_FALSE(app::tb::ParseUrl(text, u)) << text;
    }
}

TEST(TabUrl, TopLevelAllowsBlankAndWebOnly)
{
    const struct
    {
        const char* text;
        bool allowed;
    } cases[] = {
        {"about:blank", true},
        {"about:blank#top", true},
        {"about:blank?x", true},
        {"https://a.b/", true},
        {"http://x", true},
        {"About:blank", false},
        {"about:blankx", false},
        {"data:text/html,x", false},
        {"file:///c:/x", false},
        {"javascript:alert(1)", false},
        {"", false},
        {"http://", false},
        {"https:x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::tb::IsAllowedTopLevel(c.text), c.allowed) << c.text;
}

TEST(TabUrl, OriginsAndHosts)
{
    EXPECT_EQ(app::tb::OriginOfUrl("https://Ab.cd:443/p?q"), "https://ab.cd");
    EXPECT_EQ(app::tb::OriginOfUrl("https://ab.cd:8443"), "https://ab.cd:8443");
    EXPECT_EQ(app::tb::OriginOfUrl("ftp://ab.cd"), "");
    EXPECT_EQ(app::tb::OriginOfUrl("about:blank"), "");
    EXPECT_EQ(app::tb::HostOf("https://Sub.Ex.com/x"), "sub.ex.com");
    EXPECT_EQ(app::tb::HostOf("about:blank"), "");
    EXPECT_EQ(app::tb::HostOf("file:///c:/x"), "");
}

bool NonPublic(const std::string& host)
{
    Url u;
    // A malformed IPv6 literal such as [1::2::3] must still get through ParseUrl here; it is
    // IsNonPublicHost that has to judge it.
    EXPECT_TRUE(app::tb::ParseUrl("http://" + host + "/", u)) << host;
    return app::tb::IsNonPublicHost(u);
}

TEST(TabUrl, PrivateHostClasses)
{
    const struct
    {
        const char* host;
        bool nonPublic;
    } cases[] = {
        // numeric forms a browser reads as 127.0.0.1
        {"2130706433", true},
        {"0x7f.1", true},
        {"0177.0.0.1", true},
        {"127.1", true},
        {"127.0.0.1.", true},
        {"127.0.0.1", true},
        {"010.0.0.1", true},
        {"4294967296", true},
        {"999.1.1.1", false},
        // octal and hexadecimal parts of a dotted quad are read as a browser reads them
        {"012.0.0.1", true},
        {"0xa.0.0.1", true},
        {"0300.0250.0.1", true},
        {"0251.0376.1.1", true},
        {"0x0a.1.2.3", true},
        {"8.8.8.8", false},
        {"010.8.8.8", true},
        {"011.8.8.8", false},
        // address classes
        {"100.64.0.1", true},
        {"100.128.0.1", false},
        {"172.15.0.1", false},
        {"172.31.255.255", true},
        {"169.254.1.1", true},
        {"192.168.1.1", true},
        {"224.0.0.1", true},
        {"0.0.0.0", true},
        // names
        {"printer", true},
        {"LOCALHOST", true},
        {"nas.local", true},
        {"x.corp", true},
        {"localhost.", true},
        {"a.localhost", true},
        {"a.b", false},
        {"shop.ab.cd", false},
        {"0xzz.com", true},
        // IPv6
        {"[::]", true},
        {"[fe80::1%25eth0]", true},
        {"[fd00::1]", true},
        {"[ff02::1]", true},
        {"[::ffff:10.0.0.1]", true},
        {"[1:2:3:4:5:6:7]", true},
        {"[::2]", false},
        {"[2001:db8::1]", false},
        {"[::ffff:8.8.8.8]", false},
        {"[::1:2:3:4:5:6:7:8]", true},
        {"[::1]", true},
        {"[1::2::3]", true},
        {"[fec0::1]", true},
        {"[1:2:3:4:5:6:7:8]", false},
        {"[1:2:3:4:5:6:1.2.3.4]", false},
        {"[1.2.3.4::]", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NonPublic(c.host), c.nonPublic) << c.host;
}

TEST(TabUrl, NormalizeOrigin)
{
    EXPECT_EQ(app::tb::NormalizeOrigin("https://Ab.cd:443"), "https://ab.cd");
    EXPECT_EQ(app::tb::NormalizeOrigin("http://x:8080"), "http://x:8080");
    const struct
    {
        const char* text;
        const char* error;
    } refused[] = {
        {"https://ab.cd/", "origin 끝에 / 를 넣지 않습니다"},
        {"ftp://x", "origin 은 http(s) 만"},
        {"https://u:p@x", "origin 은 scheme://host[:port] 만"},
        {"https://x?q", "origin 은 scheme://host[:port] 만"},
        {"https://x#f", "origin 은 scheme://host[:port] 만"},
        {"https:x", "origin 형식 오류"},
        {"https://?", "origin 형식 오류"},
        {"", "origin 형식 오류"},
        // The host would keep a colon ("10ff02:"), and the result would not
        // read back as itself.
        {"http://10ff02::", "origin 형식 오류"},
        {"http://a:b:80", "origin 형식 오류"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(zt::BridgeErrorOf([&] { app::tb::NormalizeOrigin(c.text); }), c.error) << c.text;
}

} // namespace
