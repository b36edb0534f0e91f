/*
 * Decides whether a host or a connected peer counts as public, collects the proxy endpoints a peer
 * may be instead, and turns a raw response head into JSON. AdmitPublic resolves the host, refuses
 * it if one address is not public, and hands back a check that Exec runs on the live connection.
 * That check reads the peer through PeerAddress, tests it with PublicSockaddr, and only for a
 * non-public peer asks ProxyEndpointsWithin for proxies to compare with SameEndpoint. Name lookups
 * need Winsock, so Resolve goes through WinsockReady first.
 */
#include "net/guard.h"

#include "core/clock.h"
#include "core/thread.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

namespace app
{

// http.h declares this extern, which gives the const external linkage; Exec reports the same text
// when a peer check refuses.
const char* const kPrivatePeer = "내부망 주소로는 받지 않습니다";

namespace
{

std::string TrimSpaceTab(const std::string& s, bool left, bool right)
{
    // The b < e tests keep both scans inside the string: a text of only blanks ends with b == e
    // and gives an empty result.
    std::size_t b = 0;
    std::size_t e = s.size();
    while (left && b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (right && e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

bool PublicIpv4(const std::uint8_t* a)
{
    // The bytes are in network order, so a[0] is the first number of the dotted form. From 224 up
    // lie multicast, the reserved block and broadcast.
    if (a[0] == 0 || a[0] == 10 || a[0] == 127 || a[0] >= 224)
        return false;
    if (a[0] == 100 && a[1] >= 64 && a[1] <= 127)
        return false;
    // Link-local addresses, which a machine may give itself without a DHCP server.
    if (a[0] == 169 && a[1] == 254)
        return false;
    if (a[0] == 172 && a[1] >= 16 && a[1] <= 31)
        return false;
    return !(a[0] == 192 && a[1] == 168);
}

bool PublicIpv6(const std::uint8_t* a)
{
    // Fifteen zero bytes and a last byte of 0 or 1 are the unspecified address :: and the loopback
    // ::1.
    static const std::uint8_t kZero[15] = {};
    if (std::memcmp(a, kZero, 15) == 0 && a[15] <= 1)
        return false;
    static const std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(a, kMapped, 12) == 0)
        return PublicIpv4(a + 12);
    // 0xFC and 0xFD begin the unique local addresses, 0xFF multicast.
    if (a[0] == 0xFC || a[0] == 0xFD || a[0] == 0xFF)
        return false;
    // Second bytes from 0x80 take in both link-local (fe80::/10) and the old site-local range
    // (fec0::/10).
    if (a[0] == 0xFE && a[1] >= 0x80)
        return false;
    // 2001:db8::/32 is set aside for documentation.
    return !(a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0D && a[3] == 0xB8);
}

} // namespace

bool WinsockReady()
{
    // call_once makes concurrent first callers wait until the start has finished, so the read of
    // ready after it needs no lock. A failed start is remembered too: later calls return false
    // without another try.
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once,
                   []
                   {
                       WSADATA data{};
                       ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
                   });
    return ready;
}

namespace
{

// Every address a name resolves to (stream sockets, any family).
bool Resolve(const std::wstring& host, const wchar_t* service, std::vector<sockaddr_storage>& out)
{
    if (!WinsockReady())
        return false;
    // AF_UNSPEC asks for IPv4 and IPv6 together; the stream type avoids one entry per socket type
    // for the same address. A null service leaves the ports at 0, which is enough for AdmitPublic,
    // while proxy lookups pass a port because SameEndpoint compares it.
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* list = nullptr;
    if (GetAddrInfoW(host.c_str(), service, &hints, &list) != 0)
        return false;
    for (const ADDRINFOW* a = list; a; a = a->ai_next)
    {
        sockaddr_storage s{};
        // The length test keeps the copy within sockaddr_storage.
        if (a->ai_addr && a->ai_addrlen <= sizeof s)
            std::memcpy(&s, a->ai_addr, a->ai_addrlen);
        out.push_back(s); // an entry without an address stays empty: not public
    }
    FreeAddrInfoW(list);
    // This looks at the whole vector, so it speaks for this lookup only when the caller passed an
    // empty one, as AdmitPublic does. AddProxyEndpoints appends to a growing list and ignores the
    // result.
    return !out.empty();
}

} // namespace

bool SameEndpoint(const sockaddr_storage& a, const sockaddr_storage& b)
{
    // An IPv4 address and its IPv4-mapped IPv6 form differ in family and so do not match.
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET)
    {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in&>(b);
        // Port and address are both in network byte order on either side, so they compare without
        // conversion.
        return x.sin_port == y.sin_port && std::memcmp(&x.sin_addr, &y.sin_addr, sizeof x.sin_addr) == 0;
    }
    if (a.ss_family == AF_INET6)
    {
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
        return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    // Two entries of another family never match, even when identical; an empty entry left by
    // Resolve therefore cannot stand for a proxy.
    return false;
}

namespace
{

// The layout WinHTTP fills for WINHTTP_OPTION_CONNECTION_INFO (the MinGW
// headers lack it).
struct ConnectionInfo
{
    DWORD cbSize;
    sockaddr_storage LocalAddress;
    sockaddr_storage RemoteAddress;
};
// 4 bytes of cbSize, 4 of padding because sockaddr_storage is aligned to 8, and two addresses of
// 128 bytes each.
static_assert(sizeof(ConnectionInfo) == 264);

} // namespace

bool PeerAddress(HINTERNET request, sockaddr_storage& out)
{
    ConnectionInfo info{};
    // The size goes in twice: inside the structure, and as the buffer length that the query takes
    // and may change.
    info.cbSize = sizeof info;
    DWORD size = sizeof info;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_CONNECTION_INFO, &info, &size))
        return false;
    out = info.RemoteAddress;
    return true;
}

namespace
{

// Takes over a string that WinHTTP allocated: copies it when `into` is given and frees it either
// way, so the caller must not use the pointer again. A null string leaves `into` as it was.
void TakeGlobal(wchar_t* s, std::wstring* into)
{
    if (!s)
        return;
    if (into)
        *into = s;
    GlobalFree(s);
}

// Adds the endpoints of a proxy list ("host:port", optionally "scheme=" in
// front, entries separated by ";" or white space) to `out`.
void AddProxyEndpoints(const std::wstring& list, std::vector<sockaddr_storage>& out)
{
    std::size_t pos = 0;
    while (pos < list.size())
    {
        // With no separator left, find_first_of gives npos and min turns it into the list's size;
        // pos then passes the end and the loop stops after this entry.
        const std::size_t end = std::min(list.find_first_of(L"; \t\r\n", pos), list.size());
        std::wstring entry = list.substr(pos, end - pos);
        pos = end + 1;
        if (const std::size_t eq = entry.find(L'='); eq != std::wstring::npos)
            entry.erase(0, eq + 1);
        if (const std::size_t scheme = entry.find(L"://"); scheme != std::wstring::npos)
            entry.erase(0, scheme + 3);
        // Neighbouring separators, as in "a:1; b:2", produce empty entries.
        if (entry.empty())
            continue;
        std::wstring host = entry;
        std::wstring port = L"80";
        if (entry[0] == L'[')
        {
            const std::size_t close = entry.find(L']');
            if (close == std::wstring::npos)
                continue;
            // The brackets must go before the lookup: in "[::1]:3128" close is 4, so the host is
            // the three characters "::1" and the port starts at index 6.
            host = entry.substr(1, close - 1);
            if (close + 1 < entry.size() && entry[close + 1] == L':')
                port = entry.substr(close + 2);
        }
        else if (const std::size_t colon = entry.rfind(L':'); colon != std::wstring::npos)
        {
            host = entry.substr(0, colon);
            port = entry.substr(colon + 1);
        }
        (void)Resolve(host, port.c_str(), out);
    }
}

} // namespace

std::vector<sockaddr_storage> ProxyListEndpoints(const std::wstring& list)
{
    std::vector<sockaddr_storage> out;
    AddProxyEndpoints(list, out);
    return out;
}

std::optional<std::vector<sockaddr_storage>> ProxyEndpointsWithin(const std::wstring& url, const Cancel& cancel)
{
    // Shared by the waiting caller and the detached thread: `lock` guards `found`, and `done` is
    // set once the result is in place.
    struct Lookup
    {
        UniqueHandle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
        std::mutex lock;
        std::vector<sockaddr_storage> found;
    };
    // Read once, so the subtraction further down cannot wrap: past this test the deadline is
    // greater than now.
    const std::uint64_t now = TickNow();
    if (now >= cancel.deadline)
        return std::nullopt;
    // Whichever side finishes last frees the state. The thread takes its own copy of the URL and
    // no reference to the token, since it may outlive both.
    auto lookup = std::make_shared<Lookup>();
    if (!lookup->done)
        return std::nullopt;
    try
    {
        // Detached: a discovery that outlives the wait ends on its own and
        // only its own state goes with it.
        StartDetached(
            [lookup, url]
            {
                // Discovery runs without the lock, which is held only to move the result in.
                std::vector<sockaddr_storage> found = ProxyEndpoints(url);
                {
                    std::lock_guard guard(lookup->lock);
                    lookup->found = std::move(found);
                }
                // Must follow the store: a waiter woken by the event reads `found` at once.
                SetEvent(lookup->done.get());
            });
    }
    catch (const std::system_error&)
    {
        // No thread could be started; the caller sees the same outcome as for a lookup that ran
        // out of time.
        return std::nullopt;
    }
    // Caps the wait at 2147483647 ms, about 24.8 days, however far off the deadline is.
    const auto left = std::min<std::uint64_t>(cancel.deadline - now, 0x7FFFFFFF);
    // The order matters: only index 1, the finished lookup, counts as success. The token at index
    // 0 or a timeout gives nullopt, which differs from an empty vector, meaning that no proxy was
    // found.
    const HANDLE handles[2] = {cancel.Event(), lookup->done.get()};
    if (WaitAnyUntil(handles, 2, Now() + std::chrono::milliseconds(left)) != 1)
        return std::nullopt;
    std::lock_guard guard(lookup->lock);
    return lookup->found;
}

std::vector<sockaddr_storage> ProxyEndpoints(const std::wstring& url)
{
    // Gathers from three sources in turn: the user's fixed proxy, the user's automatic
    // configuration for this URL, and the machine's WinHTTP default. Duplicates may remain, which
    // does not matter to a search for a match.
    std::vector<sockaddr_storage> endpoints;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    if (WinHttpGetIEProxyConfigForCurrentUser(&ie))
    {
        std::wstring proxy;
        std::wstring autoUrl;
        // All three strings belong to the caller after the query, so the bypass list is freed
        // although it is not used.
        TakeGlobal(ie.lpszProxy, &proxy);
        TakeGlobal(ie.lpszProxyBypass, nullptr);
        TakeGlobal(ie.lpszAutoConfigUrl, &autoUrl);
        AddProxyEndpoints(proxy, endpoints);
        DWORD sesErr = 0;
        const HINTERNET session = SharedSession(sesErr);
        // Automatic discovery needs a WinHTTP session; without one this source is skipped and the
        // others still count.
        if (session && (ie.fAutoDetect || !autoUrl.empty()))
        {
            WINHTTP_AUTOPROXY_OPTIONS options{};
            if (ie.fAutoDetect)
            {
                options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
                options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
            }
            if (!autoUrl.empty())
            {
                options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
                // Points into autoUrl, which must stay alive and unchanged until
                // WinHttpGetProxyForUrl returns.
                options.lpszAutoConfigUrl = autoUrl.c_str();
            }
            WINHTTP_PROXY_INFO found{};
            if (WinHttpGetProxyForUrl(session, url.c_str(), &options, &found))
            {
                std::wstring list;
                TakeGlobal(found.lpszProxy, &list);
                TakeGlobal(found.lpszProxyBypass, nullptr);
                // The strings are freed before this test, so a result that means direct access
                // leaks nothing.
                if (found.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY)
                    AddProxyEndpoints(list, endpoints);
            }
        }
    }
    WINHTTP_PROXY_INFO machine{};
    if (WinHttpGetDefaultProxyConfiguration(&machine))
    {
        std::wstring list;
        TakeGlobal(machine.lpszProxy, &list);
        TakeGlobal(machine.lpszProxyBypass, nullptr);
        if (machine.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY)
            AddProxyEndpoints(list, endpoints);
    }
    return endpoints;
}

json ParseHeaders(std::wstring_view raw, bool decompressed)
{
    json out = json::object();
    const std::string text = U(raw);
    // The first line is the status line. A head without any CRLF, such as the empty one RawHead
    // returns on failure, gives an empty object.
    std::size_t pos = text.find("\r\n");
    if (pos == std::string::npos)
        return out;
    pos += 2;
    // When the text ends in CRLF, pos equals its size here; the line is then empty and gets
    // skipped, and the next pos ends the loop.
    while (pos <= text.size())
    {
        std::size_t end = text.find("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            continue;
        const std::string name = TrimSpaceTab(Lower(line.substr(0, colon)), false, true);
        if (name.empty() || name == "set-cookie" || name == "set-cookie2")
            continue;
        const std::string value = TrimSpaceTab(line.substr(colon + 1), true, true);
        // Names are already lower-case, so "Vary: a" followed by "vary: b" gives one entry with
        // "a, b".
        if (out.contains(name))
            out[name] = out[name].get<std::string>() + ", " + value;
        else
            out[name] = value;
    }
    // WinHTTP has already unpacked such a body, so the encoding no longer applies and the length
    // would be that of the packed bytes. Other encodings, such as br, keep both headers.
    if (decompressed && out.contains("content-encoding"))
    {
        const std::string encoding = Lower(out["content-encoding"].get<std::string>());
        if (encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate")
        {
            out.erase("content-encoding");
            out.erase("content-length");
        }
    }
    return out;
}

bool PublicSockaddr(const sockaddr* address)
{
    if (!address)
        return false;
    if (address->sa_family == AF_INET)
        return PublicIpv4(
            reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr));
    if (address->sa_family == AF_INET6)
        return PublicIpv6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr);
    // Includes the zeroed entry that Resolve stores for a result without an address.
    return false;
}

bool PeerIsPublic(HINTERNET request)
{
    sockaddr_storage peer{};
    // A peer that cannot be read counts as not public.
    return PeerAddress(request, peer) && PublicSockaddr(reinterpret_cast<const sockaddr*>(&peer));
}

bool AdmitPublic(const Url& url, const std::string& text, const Cancel& cancel, FetchResult& result,
                 PeerCheck& peerCheck)
{
    // Set up as a failure from the start, so each refusal below only adds its text. After a true
    // return the caller has no use for it.
    result = FetchResult{};
    result.code = 3;
    std::string host = url.host;
    // Url keeps the brackets of an IPv6 host, which the resolver does not take: "[::1]" has size 5
    // and becomes the three characters "::1".
    if (host.size() > 1 && host[0] == '[')
        host = host.substr(1, host.size() - 2);
    std::vector<sockaddr_storage> addresses;
    if (!WinsockReady() || !Resolve(W(host), nullptr, addresses))
    {
        result.error = "주소를 찾지 못했습니다";
        return false;
    }
    // One address that is not public refuses the whole name, since WinHTTP may connect to
    // whichever it likes.
    for (const sockaddr_storage& a : addresses)
        if (!PublicSockaddr(reinterpret_cast<const sockaddr*>(&a)))
        {
            result.error = kPrivatePeer;
            return false;
        }

    // The connected peer is tested again (before the request goes out and
    // on the head), because WinHTTP resolves the name itself and may get
    // another answer. Through a proxy the peer is the proxy, which may well
    // be on the local network: only a peer that is exactly a configured
    // proxy's endpoint is let through on that ground, so a direct connection
    // is always tested however the settings read. The proxy settings
    // (perhaps an automatic detection) are asked only for a peer that is not
    // public, and no longer than the request may run. The token outlives the
    // request, and with it every run of this test.
    peerCheck = [url = W(text), &cancel](HINTERNET request)
    {
        sockaddr_storage peer{};
        if (!PeerAddress(request, peer))
            return false;
        if (PublicSockaddr(reinterpret_cast<const sockaddr*>(&peer)))
            return true;
        const auto proxies = ProxyEndpointsWithin(url, cancel);
        // No answer in time refuses the peer; Exec then reports a cancellation or timeout in place
        // of the refusal text if the token or the deadline was the cause.
        if (!proxies)
            return false;
        for (const sockaddr_storage& p : *proxies)
            if (SameEndpoint(peer, p))
                return true;
        return false;
    };
    return true;
}

} // namespace app
