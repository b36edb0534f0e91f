// The tab engine's own lenient URL splitter and its address rules: what a tab
// may show at top level, origins, and which hosts are not on the public
// internet. No percent-decoding, no IDN conversion. Pure functions, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace app::tb
{

struct Url
{
    std::string scheme;   // lower-cased
    std::string userinfo; // raw text before the last '@' of the authority
    std::string host;     // lower-cased (ASCII); an IPv6 literal keeps its brackets
    std::string port;     // raw digits as written, possibly empty
    bool ipv6 = false;
    bool hasAuthority = false;
    // Index of the '/', '?', '#' or '\' that ends the authority; -1 when the
    // authority runs to the end or there is none.
    std::int64_t pathStart = -1;
};

[[nodiscard]] bool ParseUrl(const std::string& text, Url& out);
// http or https with an authority and a non-empty host.
[[nodiscard]] bool IsHttp(const std::string& text);
// What a tab may load or be sent to at top level.
[[nodiscard]] bool IsAllowedTopLevel(const std::string& text);
// scheme://host[:port], the port dropped when empty or the scheme's default.
std::string OriginOf(const Url& url);
// The origin of an http(s) URL with a host; otherwise empty.
std::string OriginOfUrl(const std::string& text);
// The host of a URL with an authority; otherwise empty.
std::string HostOf(const std::string& text);
// The IPv4 address a browser reads from a numeric host: one to four labels,
// each decimal, "0x" hexadecimal or "0"-prefixed octal, the last filling the
// remaining bytes, trailing dots ignored. False when the host is not numeric.
[[nodiscard]] bool ParseNumericHost(const std::string& host, std::array<std::uint8_t, 4>& out);
// True for loopback, private, link-local, shared, multicast and intranet
// hosts, with numeric hosts read the way a browser reads them.
[[nodiscard]] bool IsNonPublicHost(const Url& url);
// The canonical form of an origin given by the UI; throws app::BridgeError.
std::string NormalizeOrigin(const std::string& text);

} // namespace app::tb
