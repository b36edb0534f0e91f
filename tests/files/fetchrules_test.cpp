// The file fetch's address policy: URL rules, public addresses, the
// resolution check and the peer check after the head.
#include "support/reply_server.h"

#include "core/app.h"
#include "core/deploy.h"
#include "files/fetchrules.h"
#include "net/url.h"

#include <gtest/gtest.h>

#include <cstring>

#include <ws2tcpip.h>

namespace
{

// Reduces UrlAllowed to its verdict for the table test. The cracked parts go into a throwaway
// object here; CrackedParts checks them.
bool Allowed(const wchar_t* url)
{
    app::Cracked c;
    return app::UrlAllowed(url, c);
}

TEST(FetchRules, UrlsByHost)
{
    struct Case
    {
        const wchar_t* url;
        bool allowed;
    } cases[] = {
        {L"https://localhost/", false},
        {L"https://LOCALHOST./a", false},
        {L"http://printer/", false},
        {L"http://nas.local/", false},
        {L"http://a.corp/", false},
        {L"http://x.lan/", false},
        {L"http://x.home./", false},
        {L"http://x.intranet/", false},
        {L"http://x.internal/", false},
        {L"http://dev.localhost/", false},
        {L"http://[::1]/", false},
        {L"https://corp.example.com/", true},
        {L"https://example.com./doc.pdf", true},
        {L"http://10.0.0.1/", false},
        {L"http://100.64.0.1/", false},
        {L"http://100.127.255.255/", false},
        {L"http://172.31.0.1/", false},
        {L"http://192.168.1.1/", false},
        {L"http://169.254.1.1/", false},
        {L"http://224.0.0.1/", false},
        {L"http://255.255.255.255/", false},
        {L"http://0.1.2.3/", false},
        {L"http://127.0.0.1:8080/", false},
        {L"http://100.128.0.1/", true},
        {L"http://172.32.0.1/", true},
        {L"http://169.253.1.1/", true},
        {L"http://8.8.8.8/", true},
        {L"http://[fe80::1]/", false},
        {L"http://[fd00::1]/", false},
        {L"http://[fc00::1]/", false},
        {L"http://[ff02::1]/", false},
        {L"http://[fec0::1]/", false},
        {L"http://[::]/", false},
        {L"http://[::ffff:10.0.0.1]/", false},
        // Public IPv6 literals pass on Windows; Wine's URL cracker cannot
        // split bracketed hosts at all, so they are left to PublicV6Rules.
        // Names the strict parser does not take as addresses pass the URL
        // rules; the resolution check stops them (below).
        {L"http://0x7f.1/", true},
        {L"http://127.1/", true},
        {L"ftp://example.com/", false},
        {L"file:///C:/x.txt", false},
        {L"data:text/plain,hi", false},
        {L"https:///nohost", false},
        {L"not a url", false},
    };
    // The failure message is built by narrowing one wchar_t to one char, which is enough because
    // the table holds ASCII only.
    for (const Case& c : cases)
        EXPECT_EQ(Allowed(c.url), c.allowed) << std::string(c.url, c.url + wcslen(c.url));
}

TEST(FetchRules, CrackedParts)
{
    // The rows fix what the cracker keeps: the host loses its user info but keeps its letter case,
    // the path keeps the query and loses the fragment, and an empty path becomes "/". Without an
    // explicit port the scheme decides, 443 for https and 80 for http.
    struct Case
    {
        const wchar_t* url;
        bool https;
        const wchar_t* host;
        const wchar_t* path;
        int port;
    } cases[] = {
        {L"https://example.com", true, L"example.com", L"/", 443},
        {L"http://example.com/?q=1#frag", false, L"example.com", L"/?q=1", 80},
        {L"http://user:pw@example.com:8080/a/b?x=y#z", false, L"example.com", L"/a/b?x=y", 8080},
        {L"https://Example.COM/Doc.pdf#page=2", true, L"Example.COM", L"/Doc.pdf", 443},
    };
    for (const Case& c : cases)
    {
        app::Cracked k;
        // On failure the message shows the host's length, so a 0 tells that no host was filled in.
        EXPECT_TRUE(app::UrlAllowed(c.url, k)) << k.host.size();
        EXPECT_EQ(k.https, c.https);
        EXPECT_EQ(k.host, c.host);
        EXPECT_EQ(k.path, c.path);
        EXPECT_EQ(k.port, c.port);
    }
    // Filled also when the answer is no.
    app::Cracked refused;
    EXPECT_FALSE(app::UrlAllowed(L"http://192.168.0.10:81/x", refused));
    EXPECT_EQ(refused.host, L"192.168.0.10");
    EXPECT_EQ(refused.port, 81);
}

TEST(FetchRules, ResolutionCheck)
{
    // The domain list is shared by the whole process, so it has to be reset at the end. The loop
    // uses EXPECT rather than ASSERT, because an ASSERT would return early and leave these domains
    // set for later tests.
    app::SetPlatformDomains({L"platform.test", L"cloud.test"});
    // The first two hosts are the ones the URL rules let through in UrlsByHost; here they must
    // fail. The platform rows pass without a lookup, and the match ignores letter case and a final
    // full stop. It also needs a label boundary: "a.b.CLOUD.test." is under cloud.test, but
    // "xplatform.test" merely ends in the same letters as platform.test.
    struct Case
    {
        const wchar_t* host;
        bool pass;
        const char* why;
    } cases[] = {
        {L"0x7f.1", false, "hexadecimal spelling of loopback"},
        {L"127.1", false, "short spelling of loopback"},
        {L"localhost", false, "resolves to loopback"},
        {L"127.0.0.1", false, "loopback literal"},
        {L"8.8.8.8", true, "public literal"},
        {L"[2001:db8::1]", true, "public IPv6 literal in brackets"},
        {L"[::1]", false, "IPv6 loopback literal"},
        {L"nothing-here.invalid", false, "no address at all: refused, never left to WinHTTP"},
        {L"platform.test", true, "a platform domain itself, not resolved"},
        {L"a.b.CLOUD.test.", true, "under a platform domain"},
        {L"xplatform.test", false, "not under the domain, and unresolvable"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::ResolvesPublic(c.host), c.pass) << c.why;
    app::ResetPlatformDomains();
}

// A request to a loopback server whose response head is in: its peer is a
// private address.
struct LoopbackRequest
{
    // Members are initialised before this body runs, so the server already has its port although
    // it is declared further down.
    LoopbackRequest()
    {
        // No proxy may stand in between, or the peer would be the proxy and not the loopback
        // server. Flags of 0 keep the session synchronous, so the calls below block until they are
        // finished.
        session = WinHttpOpen(L"t", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
        connect = WinHttpConnect(session, L"127.0.0.1", static_cast<INTERNET_PORT>(server.port()), 0);
        request = WinHttpOpenRequest(connect, L"GET", L"/", nullptr, nullptr, nullptr, 0);
        // The peer address is wanted once the head is in, so the result of both steps is kept. A
        // constructor cannot use ASSERT, so tests assert on this flag before they use the request.
        answered =
            WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0) && WinHttpReceiveResponse(request, nullptr);
    }
    // Handles are closed child first: request, connection, session. The server member is destroyed
    // after this body, so it outlives the connection.
    ~LoopbackRequest()
    {
        WinHttpCloseHandle(request);
        WinHttpCloseHandle(connect);
        WinHttpCloseHandle(session);
    }
    zt::ReplyServer server{[](const zt::HttpRequest&) { return zt::HttpResponse{200, {}, "hi"}; }};
    HINTERNET session = nullptr;
    HINTERNET connect = nullptr;
    HINTERNET request = nullptr;
    bool answered = false;
};

// Stands for a machine without proxies: PeerAllowed gets an empty list of endpoints, so no private
// peer can be excused as a proxy.
const auto kNoProxies = [] { return std::vector<sockaddr_storage>(); };

TEST(FetchRules, TheDeploymentsSignInMapAndCloudHostsAreThePlatformDomains)
{
    // One loopback connection serves all the rows. Its peer address would be refused for an
    // ordinary host, so a pass can come only from the host name. The domain list is deliberately
    // not set here, since the deployment's own list is under test.
    LoopbackRequest loopback;
    ASSERT_TRUE(loopback.answered);
    const auto host = [](const std::string& origin)
    {
        app::Url url;
        EXPECT_EQ(app::ParseUrl(origin, url), 2) << origin;
        return app::W(url.host);
    };
    const app::Deployment& d = app::Deployed();
    struct Case
    {
        std::wstring host;
        bool pass;
        const char* why;
    } cases[] = {
        {host(d.accountIssuer), true, "the sign-in server"},
        {L"tiles." + host(d.platformMap), true, "under the map service"},
        {L"a.b." + host(d.platformCloud) + L".", true, "under the cloud site"},
        {L"docs" + host(d.platformSite).substr(3), true, "the www. site's domain"},
        {L"x" + host(d.platformSite).substr(4), false, "a longer name is not under the domain"},
        {L"evil.example", false, "someone else's domain"},
        {L"zelt.app", false, "no domain the deployment does not use"},
        {host(d.chatgptApi), false, "a provider's API is not the platform's"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::PeerAllowed(loopback.request, c.host, kNoProxies), c.pass) << c.why;
}

TEST(FetchRules, PeerCheckAfterTheHead)
{
    LoopbackRequest loopback;
    ASSERT_TRUE(loopback.answered);
    const zt::ReplyServer& server = loopback.server;
    const HINTERNET request = loopback.request;
    app::SetPlatformDomains({L"platform.test"});
    const auto none = kNoProxies;
    EXPECT_FALSE(app::PeerAllowed(request, L"example.com", none)) << "connected to loopback";
    // The same loopback peer that was just refused passes for a host under a platform domain.
    EXPECT_TRUE(app::PeerAllowed(request, L"x.platform.test", none));
    // Through a proxy on the local network the peer is the proxy: only its
    // exact endpoint passes.
    const auto proxyAt = [&](int port)
    {
        // The port is captured by value because the inner function runs after proxyAt has
        // returned.
        return [port]
        {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<u_short>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sockaddr_storage s{};
            // The IPv4 address is copied into the larger, zero-filled storage type that the proxy
            // list holds, so the bytes behind it are zero.
            std::memcpy(&s, &a, sizeof a);
            return std::vector<sockaddr_storage>{s};
        };
    };
    EXPECT_TRUE(app::PeerAllowed(request, L"example.com", proxyAt(server.port())));
    // Picks a port that cannot be the server's: 1, or 2 if the server itself has port 1.
    EXPECT_FALSE(app::PeerAllowed(request, L"example.com", proxyAt(server.port() == 1 ? 2 : 1)))
        << "another port of the same host is not the proxy";
    app::ResetPlatformDomains();
}

TEST(FetchRules, PublicV6Rules)
{
    struct Case
    {
        const char* text;
        bool pub;
    } cases[] = {
        {"::", false}, {"::1", false}, {"::2", true}, {"fe80::1", false}, {"febf::1", false},
        {"fe7f::1", true}, {"fc00::", false}, {"fdff::1", false}, {"ff00::", false}, {"2001:db8::1", true},
        {"::ffff:192.168.1.1", false}, {"::ffff:1.1.1.1", true},
    };
    for (const Case& c : cases)
    {
        // PublicV6 takes the 16 raw address bytes in network order, as inet_pton writes them.
        unsigned char b[16];
        ASSERT_EQ(inet_pton(AF_INET6, c.text, b), 1) << c.text;
        EXPECT_EQ(app::PublicV6(b), c.pub) << c.text;
    }
}

}  // namespace
