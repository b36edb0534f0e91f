// Internals of the HTTP client shared by its sources, the file fetch and their
// tests: the response-head parser, the public-address policy, the proxy
// endpoints a peer may be instead of the host, the shared session and the
// one start of Winsock.
#pragma once

#include "net/http.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <optional>
#include <string_view>
#include <vector>

namespace app
{

// The process-wide asynchronous session, made on first use; null when it
// could not be made, with the error number in `error`.
HINTERNET SharedSession(DWORD& error);
// The text of a WinHTTP or system error number: the system's message, a
// space and the number in parentheses.
std::string NetErrorText(DWORD n);

// Whether the session accepted automatic gzip and deflate decompression.
bool SessionDecompresses();

// The JSON headers object of a raw CRLF-separated head (status line first):
// lower-case names, trimmed values, repeats joined with ", ", no cookies.
// With `decompressed`, a gzip or deflate content encoding and the length go.
json ParseHeaders(std::wstring_view raw, bool decompressed);

// Winsock 2.2, started once per process (any thread); whether it started.
bool WinsockReady();

// Whether an IPv4 or IPv6 socket address is public; every other family is not.
bool PublicSockaddr(const sockaddr* address);
// The connected peer of a request is public.
bool PeerIsPublic(HINTERNET request);

// The address and port a request whose head has arrived is connected to.
bool PeerAddress(HINTERNET request, sockaddr_storage& out);
// The same family, address and port.
bool SameEndpoint(const sockaddr_storage& a, const sockaddr_storage& b);
// Where a request to this URL may be sent instead of to its host: the
// endpoints of every proxy that the user's or the machine's settings name for
// it. Automatic detection alone names none unless it finds a proxy.
std::vector<sockaddr_storage> ProxyEndpoints(const std::wstring& url);
// The same, given up (empty) once the token is signalled or its deadline
// passes: discovery may take as long as the network lets it.
std::optional<std::vector<sockaddr_storage>> ProxyEndpointsWithin(const std::wstring& url, const Cancel& cancel);
// The endpoints of a proxy list as the settings write it: "host:port"
// entries, perhaps behind "scheme=" or "scheme://", separated by ";" or white
// space; a bracketed IPv6 host; port 80 when none is given.
std::vector<sockaddr_storage> ProxyListEndpoints(const std::wstring& list);

// The public-only admission of FetchOnce: false with result filled in when
// the request must not be sent; otherwise the peer check to run before the
// request goes out and again on the head, bounded by the request's token.
bool AdmitPublic(const Url& url, const std::string& text, const Cancel& cancel, FetchResult& result,
                 PeerCheck& peerCheck);

} // namespace app
