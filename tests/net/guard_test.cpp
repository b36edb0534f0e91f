/*
 * Checks how raw response headers become a JSON object, which socket addresses count as public,
 * and how a proxy setting string turns into endpoints. Each test feeds literal inputs to a
 * function in app and compares the whole result, mostly from tables of cases. Two helpers bridge
 * text and socket structures: one parses address text into the storage that the address test
 * passes on, the other prints returned endpoints so they can be compared as strings. The tests
 * share no state and can run in any order.
 */
#include "net/guard.h"

#include <gtest/gtest.h>

namespace
{

using app::json;

TEST(ParseHeaders, NamesValuesRepeatsAndCookies)
{
    // Names are lowercased before they are compared, so X-A and x-a merge into "1, 2" in arrival
    // order, with the padding around 2 trimmed. Both cookie headers must be absent from the
    // result.
    const json h = app::ParseHeaders(L"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-A: 1\r\nx-a:  2 \r\n"
                                     L"Set-Cookie: s=1\r\nset-cookie2: t=2\r\n\r\n",
                                     true);
    EXPECT_EQ(h, (json{{"content-type", "text/plain"}, {"x-a", "1, 2"}}));

    // The first colon ends the name, so ":authority: x" has an empty name and is skipped, like the
    // blank name and the line with no colon. An empty value is kept, and the last line counts even
    // without a closing CRLF.
    const json odd = app::ParseHeaders(L"HTTP/1.1 200 OK\r\nBad Line\r\n: value\r\n:authority: x\r\nName \t: v\t\r\n"
                                       L"Empty:\r\n \t: blank name\r\nLast: end",
                                       false);
    EXPECT_EQ(odd, (json{{"name", "v"}, {"empty", ""}, {"last", "end"}}));

    // The expected value is an empty object, not null, which is what a default-constructed json
    // would be.
    EXPECT_EQ(app::ParseHeaders(L"", true), json::object());
    EXPECT_EQ(app::ParseHeaders(L"HTTP/1.1 200 OK", true), json::object());
    EXPECT_EQ(app::ParseHeaders(L"HTTP/1.1 200 OK\r\nX-K: \x00ed\x0095\x009c", false).size(), 1u);
}

TEST(ParseHeaders, DecompressedEncodingsDropEncodingAndLength)
{
    struct Case
    {
        const wchar_t* encoding;
        bool decompressed;
        bool dropped;
    };
    // Removal needs both the decompressed flag and a value that is, ignoring case, gzip, x-gzip or
    // deflate. The list "gzip, br" stays although it contains gzip.
    const Case cases[] = {
        {L"GZIP", true, true}, {L"x-gzip", true, true},    {L"deflate", true, true},
        {L"br", true, false},  {L"gzip, br", true, false}, {L"gzip", false, false},
    };
    for (const Case& c : cases)
    {
        const json h = app::ParseHeaders(std::wstring(L"HTTP/1.1 200 OK\r\nContent-Encoding: ") + c.encoding +
                                             L"\r\nContent-Length: 10\r\nX: y\r\n\r\n",
                                         c.decompressed);
        EXPECT_EQ(!h.contains("content-encoding"), c.dropped) << app::U(c.encoding);
        // Content-Length counts encoded bytes, so it must go whenever the encoding goes and stay
        // whenever it stays.
        EXPECT_EQ(!h.contains("content-length"), c.dropped) << app::U(c.encoding);
        EXPECT_EQ(h.value("x", ""), "y");
    }
}

// Tries IPv4 first, then IPv6 over the same zeroed storage, setting the family only after a
// successful parse. Bad text records a non-fatal failure and returns family 0, since a fatal
// assertion cannot be used in a function that returns a value.
sockaddr_storage Address(const char* text)
{
    sockaddr_storage s{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&s);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&s);
    if (InetPtonW(AF_INET, app::W(text).c_str(), &v4->sin_addr) == 1)
        v4->sin_family = AF_INET;
    else if (InetPtonW(AF_INET6, app::W(text).c_str(), &v6->sin6_addr) == 1)
        v6->sin6_family = AF_INET6;
    else
        ADD_FAILURE() << text;
    return s;
}

TEST(PublicAddresses, Tables)
{
    const std::pair<const char*, bool> cases[] = {
        {"8.8.8.8", true},
        {"0.1.2.3", false},
        {"10.255.0.1", false},
        {"100.63.255.255", true},
        {"100.64.0.1", false},
        {"100.127.255.255", false},
        {"100.128.0.1", true},
        {"127.0.0.1", false},
        {"127.255.255.254", false},
        {"169.254.1.1", false},
        {"169.253.1.1", true},
        {"172.15.0.1", true},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"172.32.0.1", true},
        {"192.168.0.1", false},
        {"192.169.0.1", true},
        {"192.0.2.1", true},
        {"198.18.0.1", true},
        {"223.255.255.255", true},
        {"224.0.0.1", false},
        {"255.255.255.255", false},
        {"::", false},
        {"::1", false},
        {"::2", true},
        {"::ffff:10.0.0.1", false},
        {"::ffff:8.8.8.8", true},
        {"::ffff:127.0.0.1", false},
        {"fc00::1", false},
        {"fdff::1", false},
        {"fe7f::1", true},
        {"fe80::1", false},
        {"febf::1", false},
        {"fec0::1", false},
        {"ff02::1", false},
        {"2001:db8::1", false},
        {"2001:db9::1", true},
        {"64:ff9b::1", true},
        {"2606:4700::1111", true},
    };
    for (const auto& [text, isPublic] : cases)
    {
        const sockaddr_storage s = Address(text);
        EXPECT_EQ(app::PublicSockaddr(reinterpret_cast<const sockaddr*>(&s)), isPublic) << text;
    }
    // A family other than IPv4 or IPv6, or a null pointer, must yield false.
    sockaddr_storage other{};
    other.ss_family = AF_UNIX;
    EXPECT_FALSE(app::PublicSockaddr(reinterpret_cast<const sockaddr*>(&other)));
    EXPECT_FALSE(app::PublicSockaddr(nullptr));
}

} // namespace

namespace
{

std::string EndpointText(const sockaddr_storage& s)
{
    char text[64] = {};
    if (s.ss_family == AF_INET)
    {
        const auto& a = reinterpret_cast<const sockaddr_in&>(s);
        InetNtopA(AF_INET, &a.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
    }
    if (s.ss_family == AF_INET6)
    {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(s);
        InetNtopA(AF_INET6, &a.sin6_addr, text, sizeof text);
        // Brackets keep the port apart from the colons in the address, and ntohs is needed because
        // the port is stored in network byte order.
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(a.sin6_port));
    }
    return "family " + std::to_string(s.ss_family);
}

TEST(ProxyEndpoints, ListsAsTheSettingsWriteThem)
{
    struct Case
    {
        const wchar_t* list;
        std::vector<std::string> endpoints;
    };
    const Case cases[] = {
        {L"127.0.0.1:8080", {"127.0.0.1:8080"}},
        {L"127.0.0.1", {"127.0.0.1:80"}},
        {L"http=127.0.0.1:3128;https=127.0.0.2:3129", {"127.0.0.1:3128", "127.0.0.2:3129"}},
        {L"http://127.0.0.3:81 socks=127.0.0.4:1080", {"127.0.0.3:81", "127.0.0.4:1080"}},
        {L"https=https://10.1.2.3:8443\t\r\n", {"10.1.2.3:8443"}},
        {L"[::1]:8888", {"[::1]:8888"}},
        {L"[::1]", {"[::1]:80"}},
        {L"[::1:8888", {}},
        {L"", {}},
        {L" ; ;", {}},
        {L"http=", {}},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> got;
        for (const sockaddr_storage& s : app::ProxyListEndpoints(c.list))
            got.push_back(EndpointText(s));
        // Comparing whole vectors also checks the count and the order of the endpoints.
        EXPECT_EQ(got, c.endpoints) << app::U(std::wstring(c.list));
    }
}

}  // namespace
