/*
 * Refuses fetches that would end at this machine or a private network, in three stages that each
 * see more than the last. UrlAllowed splits the URL and judges its text without a lookup,
 * ResolvesPublic judges the addresses a lookup gives, and PeerAllowed judges the address really
 * connected to. Address verdicts at all three stages come from PublicV4 and PublicV6. The platform
 * domain list, shared under a mutex, exempts hosts from the last two stages but not from
 * UrlAllowed.
 */
#include "files/fetchrules.h"

#include "core/deploy.h"
#include "net/guard.h"
#include "net/url.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

namespace app
{

namespace
{

// Set only by SetPlatformDomains; the deployment's own otherwise.
std::optional<std::vector<std::wstring>> g_platformDomains;
std::mutex g_platformGate;

// The leading dot ties a match to a whole label: "nas.local" is refused, "mylocal.com" is not.
constexpr std::wstring_view kPrivateSuffixes[] = {L".localhost", L".local", L".internal", L".lan",
                                                  L".home",      L".intranet", L".corp"};

std::wstring Lower(std::wstring s)
{
    if (!s.empty())
        CharLowerBuffW(s.data(), static_cast<DWORD>(s.size()));
    return s;
}

std::wstring WithoutTrailingDots(std::wstring s)
{
    while (!s.empty() && s.back() == L'.')
        s.pop_back();
    return s;
}

bool EndsWith(std::wstring_view s, std::wstring_view tail)
{
    // The size test must come first: with a longer tail the subtraction would wrap and substr
    // would throw.
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The hosts of the program's sign-in, map and cloud sites.
std::vector<std::wstring> DeployedPlatformDomains()
{
    const Deployment& d = Deployed();
    std::vector<std::wstring> out;
    for (const std::string* origin : {&d.accountIssuer, &d.platformMap, &d.platformCloud, &d.platformSite})
    {
        Url url;
        if (ParseUrl(*origin, url) != 2 || url.ipv4 || url.host.empty() || url.host.front() == '[')
            continue;
        std::string host = url.host;
        // A "www." site speaks for its whole domain.
        if (host.rfind("www.", 0) == 0)
            host.erase(0, 4);
        // A name without a dot here would exempt a whole top-level domain.
        if (host.find('.') == std::string::npos)
            continue;
        out.push_back(WithoutTrailingDots(W(host)));
    }
    return out;
}

bool UnderPlatformDomain(const std::wstring& name)
{
    // Copied out under the lock, so the deployment is read and the names are compared without
    // holding it. A list that was set but is empty exempts nothing; only an absent one falls back
    // to the deployment.
    std::optional<std::vector<std::wstring>> set;
    {
        std::lock_guard<std::mutex> lock(g_platformGate);
        set = g_platformDomains;
    }
    // Read on each check: a test program's deployment is moved to its
    // servers after start-up, the program's own never moves.
    const std::vector<std::wstring> domains = set ? std::move(*set) : DeployedPlatformDomains();
    // The added dot keeps lookalikes out: for "example.com", "a.example.com" matches and
    // "badexample.com" does not.
    for (const std::wstring& d : domains)
        if (name == d || EndsWith(name, L"." + d))
            return true;
    return false;
}

// The host as the address rules see it: lower case, no trailing dots, no
// brackets around an IPv6 literal.
std::wstring Canonical(const std::wstring& host)
{
    // Dots go before brackets, so "[::1]." becomes "[::1]" and then "::1".
    std::wstring h = WithoutTrailingDots(Lower(host));
    if (h.size() > 1 && h.front() == L'[' && h.back() == L']')
        h = h.substr(1, h.size() - 2);
    return h;
}

bool PublicForFetch(const sockaddr* a)
{
    if (a->sa_family == AF_INET)
        return PublicV4(reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(a)->sin_addr));
    if (a->sa_family == AF_INET6)
        return PublicV6(reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr));
    // An address of another family cannot be judged, so it counts as not public.
    return false;
}


}  // namespace

void SetPlatformDomains(std::vector<std::wstring> domains)
{
    // UnderPlatformDomain compares exactly against lower-case names without trailing dots, so
    // entries take the same form: "Example.com." is stored as "example.com".
    for (std::wstring& d : domains)
        d = WithoutTrailingDots(Lower(d));
    std::lock_guard<std::mutex> lock(g_platformGate);
    g_platformDomains = std::move(domains);
}

void ResetPlatformDomains()
{
    std::lock_guard<std::mutex> lock(g_platformGate);
    g_platformDomains.reset();
}

bool PublicV4(const unsigned char* b)
{
    // "This network", private, loopback, and from 224 up multicast, reserved and broadcast.
    if (b[0] == 0 || b[0] == 10 || b[0] == 127 || b[0] >= 224)
        return false;
    if (b[0] == 100 && b[1] >= 64 && b[1] <= 127)
        return false;
    if (b[0] == 169 && b[1] == 254)
        return false;
    if (b[0] == 172 && b[1] >= 16 && b[1] <= 31)
        return false;
    if (b[0] == 192 && b[1] == 168)
        return false;
    return true;
}

bool PublicV6(const unsigned char* b)
{
    static const unsigned char kZero[15] = {};
    if (std::memcmp(b, kZero, 10) == 0 && b[10] == 0xFF && b[11] == 0xFF)
        return PublicV4(b + 12);
    // The last byte decides here: 0 is the unspecified address and 1 is loopback.
    if (std::memcmp(b, kZero, 15) == 0)
        return b[15] >= 2;
    // Multicast, then link-local and the old site-local range (fe80 and up), then unique local
    // addresses.
    if (b[0] == 0xFF || (b[0] == 0xFE && b[1] >= 0x80) || b[0] == 0xFC || b[0] == 0xFD)
        return false;
    return true;
}

void EnsureWinsock()
{
    (void)WinsockReady();
}

bool UrlAllowed(const std::wstring& url, Cracked& out)
{
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks for a pointer into url itself. The parts are
    // therefore not null-terminated and must be copied with their lengths.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
        return false;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return false;

    out.https = parts.nScheme == INTERNET_SCHEME_HTTPS;
    out.host.assign(parts.lpszHostName ? parts.lpszHostName : L"", parts.dwHostNameLength);
    out.port = parts.nPort;
    out.path.assign(parts.lpszUrlPath ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
    if (out.path.empty())
        out.path = L"/";
    // "/a" and "?x=1#top" join to "/a?x=1#top", which the cut below shortens to "/a?x=1".
    out.path.append(parts.lpszExtraInfo ? parts.lpszExtraInfo : L"", parts.dwExtraInfoLength);
    // Some crackers leave a fragment without a query in the path: the cut is
    // made on the whole, so a fragment never reaches the request.
    out.path.resize(std::min(out.path.size(), out.path.find(L'#')));

    if (out.host.empty())
        return false;
    EnsureWinsock();

    // Only the checks use this form; out.host stays as written.
    const std::wstring h = Canonical(out.host);
    if (h.empty() || h == L"localhost")
        return false;
    unsigned char addr[16];
    if (InetPtonW(AF_INET, h.c_str(), addr) == 1)
        return PublicV4(addr);
    if (InetPtonW(AF_INET6, h.c_str(), addr) == 1)
        return PublicV6(addr);
    // Must follow the literal tests, because an IPv6 address such as "2001:db8::1" has no dot
    // either.
    if (h.find(L'.') == std::wstring::npos)
        return false;
    for (std::wstring_view suffix : kPrivateSuffixes)
        if (EndsWith(h, suffix))
            return false;
    return true;
}

bool ResolvesPublic(const std::wstring& host)
{
    const std::wstring name = WithoutTrailingDots(Lower(host));
    if (UnderPlatformDomain(name))
        return true;
    EnsureWinsock();
    ADDRINFOW hints{};
    // Both families are asked for, so a name with a public IPv4 but a private IPv6 address is
    // still refused.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* found = nullptr;
    // A literal resolves to itself, but only without its brackets.
    if (GetAddrInfoW(Canonical(host).c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;  // never fail open: WinHTTP's own lookup could differ
    bool allPublic = true;
    // allPublic starts true, so without this flag a result holding no IPv4 or IPv6 entry would
    // pass.
    bool any = false;
    for (const ADDRINFOW* a = found; a; a = a->ai_next)
    {
        if (!a->ai_addr || (a->ai_family != AF_INET && a->ai_family != AF_INET6))
            continue;
        any = true;
        allPublic = allPublic && PublicForFetch(a->ai_addr);
    }
    FreeAddrInfoW(found);
    return any && allPublic;
}

bool PeerAllowed(HINTERNET request, const std::wstring& host,
                 const std::function<std::vector<sockaddr_storage>()>& proxies)
{
    if (UnderPlatformDomain(WithoutTrailingDots(Lower(host))))
        return true;
    sockaddr_storage peer{};
    // With no peer address there is nothing to judge, so the answer is a refusal.
    if (!PeerAddress(request, peer))
        return false;
    if (PublicForFetch(reinterpret_cast<const sockaddr*>(&peer)))
        return true;
    for (const sockaddr_storage& p : proxies())
        if (SameEndpoint(peer, p))
            return true;
    return false;
}

}  // namespace app
