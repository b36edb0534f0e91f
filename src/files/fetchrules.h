// The address policy of the cookie-bearing file fetch: it carries the user's
// cookies to servers the UI names, so it must never reach this machine or the
// local network. Which URLs may be fetched, which addresses are public, the
// resolution check made just before each request and the check of the
// connected peer once the response head is in. Any thread.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <functional>
#include <string>
#include <vector>

namespace app
{

// The parts of an allowed URL. User name and password are never taken.
struct Cracked
{
    bool https = false;
    std::wstring host;  // as written in the URL
    std::wstring path;  // path ("/" when none) and query, no fragment
    INTERNET_PORT port = 0;
};

// Whether the URL may be fetched. out is filled whenever the scheme is http or
// https, also when the answer is false.
[[nodiscard]] bool UrlAllowed(const std::wstring& url, Cracked& out);

// Address bytes in network order.
[[nodiscard]] bool PublicV4(const unsigned char* b);
[[nodiscard]] bool PublicV6(const unsigned char* b);

// Starts Winsock 2.2 once per process.
void EnsureWinsock();

// Every address the host resolves to is public; false also when it does not
// resolve at all. Hosts under the platform domains pass without resolving.
[[nodiscard]] bool ResolvesPublic(const std::wstring& host);

// The connected peer of a request whose head has arrived is public (or the
// host is under a platform domain), so that a name resolving differently the
// second time cannot reach a private host. Through a proxy the peer is the
// proxy, which may be on the local network: a peer that is exactly one of the
// endpoints `proxies` gives (asked only for a peer that is not public) passes.
[[nodiscard]] bool PeerAllowed(HINTERNET request, const std::wstring& host,
                               const std::function<std::vector<sockaddr_storage>()>& proxies);

// The platform domains whose hosts are exempt from the resolution and peer
// checks: the hosts of the deployment's sign-in, map and cloud sites (a
// "www." host stands for its domain) unless configured otherwise; Reset
// returns to those.
void SetPlatformDomains(std::vector<std::wstring> domains);
void ResetPlatformDomains();

}  // namespace app
