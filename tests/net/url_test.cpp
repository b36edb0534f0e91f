/*
 * Pins down how URL text is split, normalised and judged before a request uses it. Most tests are
 * tables run through app::ParseUrl, which answers 2 for an http or https URL with its parts filled
 * in, 1 for another scheme and 0 for malformed text. The origin, request and key tests then build
 * on that parsed app::Url or start again from text, where a refusal is a BridgeError whose exact
 * message is compared. The remaining tests cover percent and form escaping and string arguments
 * measured in UTF-16 units. The tests share no state and can run in any order.
 */
#include "net/http.h"
#include "net/url.h"
#include "support/errors.h"

#include <gtest/gtest.h>

namespace
{

using app::json;

TEST(ParseUrl, ResultsHostsPortsAndTargets)
{
    struct Case
    {
        const char* text;
        int result;
        const char* host;
        int port;
        // The path and query in the form to be sent: escaped, without the fragment, and "/" when
        // the text has no path.
        const char* target;
    };
    // Backslashes turn into slashes in the path but into %5C in the query. A valid escape such as
    // %41 stays, while the bad "%zz" has its percent sign escaped to "%25zz". The last "@" ends
    // the user part, so "a@b@c" has host "c". Ports run from 1 to 65535, and an empty port means
    // the scheme's default. The control character rows split their literals because "b" is a hex
    // digit and would otherwise be read as part of the escape.
    const Case cases[] = {
        {"  https://Docs/a b?x=1 2#frag ", 2, "docs", 443, "/a%20b?x=1%202"},
        {"https://h", 2, "h", 443, "/"},
        {"https://h?q", 2, "h", 443, "/?q"},
        {"https://h/?", 2, "h", 443, "/?"},
        {"https://h#f?x", 2, "h", 443, "/"},
        {"http://a\\b\\c?d\\e", 2, "a", 80, "/b/c?d%5Ce"},
        {"https://x/%41%zz", 2, "x", 443, "/%41%25zz"},
        {"https://x/%4", 2, "x", 443, "/%254"},
        {"https://x/\"<>^`{|}", 2, "x", 443, "/%22%3C%3E%5E%60%7B%7C%7D"},
        {"https://x/\xed\x95\x9c", 2, "x", 443, "/%ED%95%9C"},
        {"HTTP://A:/", 2, "a", 80, "/"},
        {"http://a:08080/", 2, "a", 8080, "/"},
        {"http://a:65535", 2, "a", 65535, "/"},
        {"https://h:443", 2, "h", 443, "/"},
        {"http://u:p@h:8080/", 2, "h", 8080, "/"},
        {"http://a@b@c/", 2, "c", 80, "/"},
        {"http://[::1]:3000/", 2, "[::1]", 3000, "/"},
        {"http://[0::1]/", 2, "[::1]", 80, "/"},
        {"http://[2001:DB8::A]/", 2, "[2001:db8::a]", 80, "/"},
        {"http://under_score.x/", 2, "under_score.x", 80, "/"},
        {"ftp://h", 1, "", 0, ""},
        {"mailto:x@y", 1, "", 0, ""},
        {"chrome://x", 1, "", 0, ""},
        {"https:h", 0, "", 0, ""},
        {"https://", 0, "", 0, ""},
        {"https:///p", 0, "", 0, ""},
        {"http://u@", 0, "", 0, ""},
        {"1http://a", 0, "", 0, ""},
        {"://a", 0, "", 0, ""},
        {"noscheme", 0, "", 0, ""},
        {"http://a:0", 0, "", 0, ""},
        {"http://a:65536", 0, "", 0, ""},
        {"http://a:123456", 0, "", 0, ""},
        {"http://a:8x", 0, "", 0, ""},
        {"http://a:80:80/", 0, "", 0, ""},
        {"http://[::1]x/", 0, "", 0, ""},
        {"http://[zz]/", 0, "", 0, ""},
        {"http://[]/", 0, "", 0, ""},
        {"http://[::1/", 0, "", 0, ""},
        {"http://[1:2:3]/", 0, "", 0, ""},
        {"http://a%b/", 0, "", 0, ""},
        {"http://a!b/", 0, "", 0, ""},
        {"http://a b/", 0, "", 0, ""},
        {"http://a/\x01"
         "b",
         0, "", 0, ""},
        {"http://a/\x7f"
         "b",
         0, "", 0, ""},
    };
    for (const Case& c : cases)
    {
        app::Url url;
        const int result = app::ParseUrl(c.text, url);
        EXPECT_EQ(result, c.result) << c.text;
        // Rows expecting 0 or 1 hold filler in the other columns, so the parts are compared just
        // for accepted URLs. A wrong result has already been reported above and would only add
        // noise here.
        if (result != 2 || c.result != 2)
            continue;
        EXPECT_EQ(url.host, c.host) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
        EXPECT_EQ(url.target, c.target) << c.text;
    }
}

// One Url object serves every call here, so a value left over from an earlier parse would show up
// as a failure.
TEST(ParseUrl, KeepsRawRestSchemeAndFlags)
{
    app::Url url;
    ASSERT_EQ(app::ParseUrl("  https://Docs/a b?x=1 2#frag ", url), 2);
    EXPECT_EQ(url.scheme, "https");
    // rest is the text after the host as it was written: spaces unescaped and fragment kept, with
    // just the outer blanks trimmed. target holds the escaped form.
    EXPECT_EQ(url.rest, "/a b?x=1 2#frag");
    EXPECT_FALSE(url.userinfo);

    // Result 1 still fills in the scheme, so a caller can tell which unsupported scheme it was
    // given.
    ASSERT_EQ(app::ParseUrl("ftp://h", url), 1);
    EXPECT_EQ(url.scheme, "ftp");

    ASSERT_EQ(app::ParseUrl("http://u:p@h:8080/", url), 2);
    EXPECT_TRUE(url.userinfo);

    ASSERT_EQ(app::ParseUrl("https://h", url), 2);
    // The previous parse left "/" in rest. It must become empty here, even though the target of
    // the same URL is "/".
    EXPECT_EQ(url.rest, "");
}

TEST(ParseUrl, RecognisesIpLiterals)
{
    struct Case
    {
        const char* text;
        bool ipv4;
        std::array<std::uint8_t, 4> octets;
        // Depends on how the address was written. "[0::1]" normalises to the host "[::1]" but
        // leaves this flag false.
        bool v6loopback;
    };
    const Case cases[] = {
        {"http://10.0.0.1/", true, {10, 0, 0, 1}, false},
        {"http://255.255.255.255/", true, {255, 255, 255, 255}, false},
        {"http://010.0.0.1/", false, {}, false},
        {"http://1.2.3.4.5/", false, {}, false},
        {"http://256.1.1.1/", false, {}, false},
        {"http://1.2.3/", false, {}, false},
        {"http://1..2.3/", false, {}, false},
        {"http://[::1]:3000/", false, {}, true},
        {"http://[::1]/", false, {}, true},
        {"http://[0::1]/", false, {}, false},
        {"http://[0:0:0:0:0:0:0:1]/", false, {}, false},
    };
    for (const Case& c : cases)
    {
        app::Url url;
        ASSERT_EQ(app::ParseUrl(c.text, url), 2) << c.text;
        EXPECT_EQ(url.ipv4, c.ipv4) << c.text;
        // For other hosts the test makes no demand on what octets contains.
        if (c.ipv4)
        {
            EXPECT_EQ(url.octets, c.octets) << c.text;
        }
        EXPECT_EQ(url.v6loopback, c.v6loopback) << c.text;
    }
}

TEST(ParseUrl, ConvertsInternationalHosts)
{
    app::Url url;
    ASSERT_EQ(app::ParseUrl("https://\xed\x95\x9c\xea\xb5\xad.kr/", url), 2); // 한국.kr
    EXPECT_EQ(url.host, "xn--3e0b707e.kr");
    // The literal is split after \xbc because the "c" of "cher" is a hex digit and would be taken
    // into the escape.
    ASSERT_EQ(app::ParseUrl("https://B\xc3\xbc"
                            "cher.de/",
                            url),
              2); // Bücher.de
    EXPECT_EQ(url.host, "xn--bcher-kva.de");
}

TEST(Origins, OriginOfDropsOnlyTheSchemesDefaultPort)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://h:80/x", "http://h"},        {"https://h:443/", "https://h"},
        {"http://h:443", "http://h:443"},     {"https://h:80", "https://h:80"},
        {"HTTPS://H:8443", "https://h:8443"}, {"http://[::1]:3000", "http://[::1]:3000"},
    };
    for (const auto& [text, origin] : cases)
    {
        app::Url url;
        ASSERT_EQ(app::ParseUrl(text, url), 2) << text;
        EXPECT_EQ(app::OriginOf(url), origin) << text;
    }
}

TEST(Origins, NormalizeOriginTextsAndCanonicalForm)
{
    const std::pair<const char*, const char*> cases[] = {
        {"HTTPS://H:443", "https://h"},
        {"http://localhost:11434", "http://localhost:11434"},
        {"https://h/", "origin 끝에 / 를 넣지 않습니다"},
        {"https://h?", "origin 은 scheme://host[:port] 만"},
        {"https://h#", "origin 은 scheme://host[:port] 만"},
        {"https://h/x", "origin 은 scheme://host[:port] 만"},
        {"https://h/x/y.z", "origin 은 scheme://host[:port] 만"},
        {"https://u@h", "origin 은 scheme://host[:port] 만"},
        {"chrome://x", "origin 은 http(s) 만"},
        {"https:", "origin 형식 오류"},
        {"", "origin 형식 오류"},
    };
    // The normalised origin and the error text land in the same string, so one column can describe
    // both outcomes. A lone trailing slash has its own message, while a longer path, a query, a
    // fragment or user info share another.
    for (const auto& [text, want] : cases)
    {
        std::string got;
        try
        {
            got = app::NormalizeOrigin(text);
        }
        catch (const app::BridgeError& e)
        {
            got = e.what();
        }
        EXPECT_EQ(got, want) << text;
    }
}

TEST(Origins, RequestUrlsAllowHttpsAndHttpOnlyToLocalAndPrivateHosts)
{
    const char* kNotAllowed = "허용되지 않는 주소(https 만, http 는 로컬 · 사설 IP 주소만)";
    const std::pair<const char*, const char*> cases[] = {
        {"https://api.example.com/v1", "(no error)"},
        {"https://10.0.0.1/", "(no error)"},
        {"http://localhost:8080/", "(no error)"},
        {"http://10.1.2.3/", "(no error)"},
        {"http://127.0.0.1/", "(no error)"},
        {"http://172.16.0.1/", "(no error)"},
        {"http://172.31.0.1/", "(no error)"},
        {"http://192.168.1.1/", "(no error)"},
        {"http://[::1]:11434/", "(no error)"},
        {"http://172.32.0.1/", kNotAllowed},
        {"http://172.15.0.1/", kNotAllowed},
        {"http://169.254.1.1/", kNotAllowed},
        {"http://192.169.0.1/", kNotAllowed},
        {"http://[0::1]/", kNotAllowed},
        {"http://example.com/", kNotAllowed},
        {"http://localhost.example/", kNotAllowed},
        {"ftp://h/", kNotAllowed},
        {"not a url", "URL 형식 오류"},
        {"https://u:p@h/", "URL 에 사용자 정보를 넣을 수 없습니다"},
        {"http://u@example.com/", "URL 에 사용자 정보를 넣을 수 없습니다"},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(zt::BridgeErrorOf([&] { (void)app::ParseRequestUrl(text); }), want) << text;
    EXPECT_EQ(app::ParseRequestUrl("https://H/a b").target, "/a%20b");
}

TEST(Origins, KeysGoToHttpsAndLoopbackOnly)
{
    const std::pair<const char*, bool> cases[] = {
        {"https://h/", true},        {"https://10.0.0.1/", true},    {"http://127.8.9.1/", true},
        {"http://[::1]/", true},     {"http://localhost/", true},    {"http://10.0.0.1/", false},
        {"http://[0:0::1]/", false}, {"http://example.com/", false},
    };
    for (const auto& [text, allowed] : cases)
    {
        app::Url url;
        ASSERT_EQ(app::ParseUrl(text, url), 2) << text;
        EXPECT_EQ(app::KeyAllowed(url), allowed) << text;
    }
    // Built by hand because ParseUrl does not return 2 for ftp, so the loop above cannot cover it.
    // A local host alone must not be enough.
    app::Url other;
    other.scheme = "ftp";
    other.host = "localhost";
    EXPECT_FALSE(app::KeyAllowed(other));
}

TEST(TextHelpers, EscapingAndFormBodies)
{
    EXPECT_EQ(app::EscapeData("aZ09-._~ /%+&\xea\xb0\x80"), "aZ09-._~%20%2F%25%2B%26%EA%B0%80");
    EXPECT_EQ(app::FormEncode({{"a b", "c&d"}, {"e", "~"}}), "a+b=c%26d&e=~");
    EXPECT_EQ(app::FormEncode({}), "");
    // A percent sign in the input is data, not an existing escape: "%20" becomes "%2520". A
    // literal plus becomes %2B, since a bare plus stands for a space in a form body.
    EXPECT_EQ(app::FormEncode({{"x", ""}, {"%20", "1+1"}}), "x=&%2520=1%2B1");
    EXPECT_EQ(app::EscapePart("a\\b?c", false), "a%5Cb?c");
    // With true, well-formed escapes pass through with their letter case unchanged, and a percent
    // sign without two hex digits after it becomes %25.
    EXPECT_EQ(app::EscapePart("%2f%2F%g1%", true), "%2f%2F%25g1%25");
}

TEST(TextHelpers, Utf16LengthsAndStrN)
{
    EXPECT_EQ(app::Utf16Len("abc"), 3u);
    EXPECT_EQ(app::Utf16Len("\xea\xb0\x80"), 1u);
    // A character beyond the basic plane takes a surrogate pair: four UTF-8 bytes, one code point,
    // two units.
    EXPECT_EQ(app::Utf16Len("\xf0\x9f\x98\x80"), 2u);
    EXPECT_EQ(app::Utf16Len(""), 0u);

    const json args = {{"k", "\xea\xb0\x80\xea\xb0\x80"}, {"e", ""}, {"n", 1}, {"emoji", "\xf0\x9f\x98\x80"}};
    // The numbers are the maximum and then the minimum length. This value is six bytes but two
    // units, so it fits a maximum of 2. The lines below show that a missing key, a wrong type and
    // a bad length each have their own message.
    EXPECT_EQ(app::StrN(args, "k", 2, 1), "\xea\xb0\x80\xea\xb0\x80");
    EXPECT_EQ(zt::BridgeErrorOf([&] { app::StrN(args, "k", 1, 1); }), "k 길이 오류");
    EXPECT_EQ(zt::BridgeErrorOf([&] { app::StrN(args, "e", 5, 1); }), "e 길이 오류");
    EXPECT_EQ(zt::BridgeErrorOf([&] { app::StrN(args, "emoji", 1, 1); }), "emoji 길이 오류");
    EXPECT_EQ(zt::BridgeErrorOf([&] { app::StrN(args, "n", 5, 1); }), "n 형식 오류");
    EXPECT_EQ(zt::BridgeErrorOf([&] { app::StrN(args, "x", 5, 1); }), "x 없음");
}

} // namespace
