/*
 * Splits address text into a Url and answers policy questions from its parts: whether it may be
 * shown, its origin, and whether its host is off the public internet. ParseUrl does the splitting
 * and checks syntax only, so a successful parse says nothing about the scheme being allowed or the
 * host being present; the other functions add those tests. The host check tries IPv6, then a
 * strict dotted quad, then the browser's numeric reading, and falls back to name rules only when
 * no numeric form fits. Name and scheme comparisons are case-sensitive and rely on ParseUrl having
 * lower-cased both fields. No state is kept between calls.
 */
#include "tabs/url.h"

#include "core/app.h"
#include "core/encoding.h"
#include "tabs/text.h"

#include <array>
#include <string_view>
#include <vector>

namespace app::tb
{

namespace
{

using V4 = std::array<std::uint8_t, 4>;
using V6 = std::array<std::uint8_t, 16>;

bool IsAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Empty pieces are kept, so "1..2" gives three parts and an empty string gives one empty part. The
// parsers depend on this to refuse doubled, leading or trailing separators.
std::vector<std::string> Split(const std::string& s, char sep)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t at = s.find(sep, start);
        if (at == std::string::npos)
        {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, at - start));
        start = at + 1;
    }
}

// Strict dotted quad: four parts of one to three decimal digits, each <= 255.
bool ParseV4(const std::string& text, V4& out)
{
    const auto parts = Split(text, '.');
    if (parts.size() != 4)
        return false;
    for (std::size_t i = 0; i < 4; ++i)
    {
        const std::string& p = parts[i];
        // The length cap also keeps v at 999 or less, so the int cannot overflow before the range
        // test.
        if (p.empty() || p.size() > 3)
            return false;
        int v = 0;
        for (char c : p)
        {
            if (!IsDigit(c))
                return false;
            v = v * 10 + (c - '0');
        }
        if (v > 255)
            return false;
        out[i] = static_cast<std::uint8_t>(v);
    }
    return true;
}

// Appends the bytes of ':'-separated groups; a dotted quad is allowed only as
// the very last group of the address.
bool Groups(const std::string& text, bool lastMayBeV4, std::vector<std::uint8_t>& bytes)
{
    // An empty side of "::" is valid and adds no bytes; Split would have returned one empty group,
    // which is refused below.
    if (text.empty())
        return true;
    const auto groups = Split(text, ':');
    for (std::size_t i = 0; i < groups.size(); ++i)
    {
        const std::string& g = groups[i];
        if (g.find('.') != std::string::npos)
        {
            V4 quad{};
            if (!lastMayBeV4 || i + 1 != groups.size() || !ParseV4(g, quad))
                return false;
            bytes.insert(bytes.end(), quad.begin(), quad.end());
            continue;
        }
        // At most four hex digits keep v within 16 bits, so each group yields exactly two bytes,
        // high byte first: "db8" becomes 0x0D, 0xB8.
        if (g.empty() || g.size() > 4)
            return false;
        unsigned v = 0;
        for (char c : g)
        {
            const int h = HexValue(c);
            if (h < 0)
                return false;
            v = v * 16 + static_cast<unsigned>(h);
        }
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    return true;
}

bool ParseV6(const std::string& text, V6& out)
{
    // Only the first "::" is taken as the gap. A second one leaves an empty group in the tail,
    // which Groups refuses, so an address cannot have two gaps.
    const std::size_t cut = text.find("::");
    std::vector<std::uint8_t> head;
    std::vector<std::uint8_t> tail;
    if (cut == std::string::npos)
    {
        // Without a gap the text must spell out all 16 bytes: eight groups, or six groups and a
        // dotted quad.
        if (!Groups(text, true, head) || head.size() != 16)
            return false;
        std::copy(head.begin(), head.end(), out.begin());
        return true;
    }
    // A quad before the gap would not be the end of the address, so only the tail may hold one.
    if (!Groups(text.substr(0, cut), false, head) || !Groups(text.substr(cut + 2), true, tail))
        return false;
    // The gap must stand for at least one zero group, which leaves at most 14 written bytes.
    if (head.size() + tail.size() > 14)
        return false;
    // The head fills from the front and the tail is aligned to the end, with zeros between. For
    // "fe80::1" the head is FE 80 at bytes 0 and 1, and the tail 00 01 lands at bytes 14 and 15.
    out.fill(0);
    std::copy(head.begin(), head.end(), out.begin());
    std::copy(tail.begin(), tail.end(), out.end() - static_cast<std::ptrdiff_t>(tail.size()));
    return true;
}

bool V4NonPublic(const V4& o)
{
    // Besides the private ranges this covers "this network" 0/8, loopback 127/8, shared 100.64/10
    // and link-local 169.254/16. The last test takes in multicast and everything above it,
    // broadcast included.
    return o[0] == 0 || o[0] == 10 || o[0] == 127 || (o[0] == 100 && o[1] >= 64 && o[1] <= 127) ||
           (o[0] == 169 && o[1] == 254) || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168) ||
           o[0] >= 224;
}

bool V6NonPublic(const V6& b)
{
    if (b[0] == 0xFF)
        return true;
    // Covers link-local fe80::/10 together with the old site-local fec0::/10.
    if (b[0] == 0xFE && b[1] >= 0x80)
        return true;
    bool zero10 = true;
    for (int i = 0; i < 10; ++i)
        zero10 = zero10 && b[i] == 0;
    if (zero10 && b[10] == 0xFF && b[11] == 0xFF)
        return V4NonPublic({b[12], b[13], b[14], b[15]});
    bool zero15 = true;
    for (int i = 0; i < 15; ++i)
        zero15 = zero15 && b[i] == 0;
    // The unspecified address "::" and loopback "::1".
    if (zero15 && b[15] < 2)
        return true;
    // Masking the lowest bit matches both FC and FD, the unique local range fc00::/7.
    return (b[0] & 0xFE) == 0xFC;
}

// A trailing dot only marks a name as fully qualified, so "localhost." must be judged like
// "localhost".
std::string WithoutTrailingDots(std::string host)
{
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    return host;
}

bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool NameNonPublic(const std::string& host)
{
    const std::string h = WithoutTrailingDots(host);
    // A name without a dot can only resolve locally, so it counts as intranet. That also covers
    // bare "corp" or "lan", which the suffixes below miss because each starts with a dot. An empty
    // host and any name beginning with "0x" are refused as well.
    if (h.empty() || h.rfind("0x", 0) == 0 || h == "localhost" || h.find('.') == std::string::npos)
        return true;
    bool digits = true;
    for (char c : h)
        digits = digits && IsDigit(c);
    if (digits)
        return true;
    for (const char* suffix : {".localhost", ".local", ".internal", ".lan", ".home", ".intranet", ".corp"})
        if (EndsWith(h, suffix))
            return true;
    return false;
}

} // namespace

bool ParseNumericHost(const std::string& host, V4& out)
{
    const std::string h = WithoutTrailingDots(host);
    if (h.empty())
        return false;
    const auto labels = Split(h, '.');
    if (labels.size() > 4)
        return false;
    std::vector<std::uint64_t> values;
    for (const std::string& label : labels)
    {
        if (label.empty())
            return false;
        unsigned base = 10;
        std::size_t from = 0;
        // A lone "0" stays decimal, while "0x" with no digits after it reads as zero.
        if (label.size() > 1 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X'))
        {
            base = 16;
            from = 2;
        }
        else if (label.size() > 1 && label[0] == '0')
        {
            base = 8;
            from = 1;
        }
        std::uint64_t v = 0;
        for (std::size_t i = from; i < label.size(); ++i)
        {
            const int d = HexValue(label[i]);
            // A digit outside the base makes the whole host non-numeric: "08" is refused because 8
            // is not octal.
            if (d < 0 || static_cast<unsigned>(d) >= base)
                return false;
            v = v * base + static_cast<unsigned>(d);
            // Tested after each digit, so v stays below 2^32 before the next multiplication and a
            // long label cannot wrap the 64-bit value.
            if (v >= (1ULL << 32))
                return false;
        }
        values.push_back(v);
    }
    const std::size_t n = values.size();
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (values[i] > 255)
            return false;
    // The last label covers the 5 - n bytes that the earlier labels leave: below 2^32 when alone,
    // below 256 when it is the fourth.
    if (values.back() >= (1ULL << (8 * (5 - n))))
        return false;
    // For "127.1" the last label gives 1 and the first adds 127 << 24, which makes 127.0.0.1.
    std::uint64_t addr = values.back();
    for (std::size_t i = 0; i + 1 < n; ++i)
        addr += values[i] << (8 * (3 - i));
    out = {static_cast<std::uint8_t>(addr >> 24), static_cast<std::uint8_t>(addr >> 16),
           static_cast<std::uint8_t>(addr >> 8), static_cast<std::uint8_t>(addr)};
    return true;
}

namespace
{

void LowerInPlace(std::string& s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}

} // namespace

// False means bad syntax, and out may then hold the parts read so far, so use it only after true.
// Text without "//" after the scheme, such as "about:blank", succeeds with hasAuthority false and
// an empty host.
bool ParseUrl(const std::string& text, Url& out)
{
    // Cleared, not replaced: a caller that reuses one Url keeps the strings'
    // capacity, and splitting an address then does not touch the heap.
    out.scheme.clear();
    out.userinfo.clear();
    out.host.clear();
    out.port.clear();
    out.ipv6 = false;
    out.hasAuthority = false;
    out.pathStart = -1;
    const std::size_t colon = text.find(':');
    // The first colon ends the scheme whatever follows it, so "localhost:8080" parses as scheme
    // "localhost" without an authority.
    if (colon == std::string::npos || colon == 0 || !IsAlpha(text[0]))
        return false;
    for (std::size_t i = 1; i < colon; ++i)
    {
        const char c = text[i];
        if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    out.scheme.assign(text, 0, colon);
    LowerInPlace(out.scheme);
    if (text.compare(colon + 1, 2, "//") != 0)
        return true;
    out.hasAuthority = true;
    const std::size_t start = colon + 3;
    const std::size_t end = text.find_first_of("/?#\\", start);
    if (end != std::string::npos)
        out.pathStart = static_cast<std::int64_t>(end);
    // Views, not copies: the blocker splits every request it sees with this.
    std::string_view authority(text);
    authority = authority.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The last '@' separates the userinfo, so "x@y@host" gives userinfo "x@y" and host "host".
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
    {
        out.userinfo.assign(authority.substr(0, at));
        authority.remove_prefix(at + 1);
    }
    // Brackets are handled first because the colons inside them belong to the address. What they
    // enclose is not checked here; IsNonPublicHost parses it later.
    if (!authority.empty() && authority[0] == '[')
    {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        out.host.assign(authority.substr(0, close + 1));
        out.ipv6 = true;
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty())
        {
            if (rest[0] != ':')
                return false;
            out.port.assign(rest.substr(1));
        }
    }
    else if (!authority.empty())
    {
        // Without a colon, last is npos and the host takes the whole authority.
        const std::size_t last = authority.rfind(':');
        out.host.assign(authority.substr(0, last));
        if (last != std::string_view::npos)
            out.port.assign(authority.substr(last + 1));
    }
    for (char c : out.port)
        if (!IsDigit(c))
            return false;
    LowerInPlace(out.host);
    return true;
}

bool IsHttp(const std::string& text)
{
    Url u;
    return ParseUrl(text, u) && (u.scheme == "http" || u.scheme == "https") && u.hasAuthority && !u.host.empty();
}

bool IsAllowedTopLevel(const std::string& text)
{
    if (text.empty())
        return false;
    // The character after "about:blank" must be '#' or '?', so that "about:blankx" does not pass
    // as the blank page.
    if (text == "about:blank" || text.rfind("about:blank#", 0) == 0 || text.rfind("about:blank?", 0) == 0)
        return true;
    return IsHttp(text);
}

std::string OriginOf(const Url& url)
{
    std::string origin = url.scheme + "://" + url.host;
    const bool defaultPort =
        url.port.empty() || (url.scheme == "http" && url.port == "80") || (url.scheme == "https" && url.port == "443");
    if (!defaultPort)
        origin += ":" + url.port;
    return origin;
}

std::string OriginOfUrl(const std::string& text)
{
    Url u;
    if (!IsHttp(text) || !ParseUrl(text, u))
        return {};
    return OriginOf(u);
}

std::string HostOf(const std::string& text)
{
    Url u;
    if (!ParseUrl(text, u) || !u.hasAuthority)
        return {};
    return u.host;
}

bool IsNonPublicHost(const Url& url)
{
    if (url.ipv6)
    {
        // The brackets and any zone after '%' are removed because ParseV6 accepts neither.
        std::string inner = url.host.size() >= 2 ? url.host.substr(1, url.host.size() - 2) : std::string();
        const std::size_t zone = inner.find('%');
        if (zone != std::string::npos)
            inner.resize(zone);
        V6 b{};
        // A literal that does not parse is treated as non-public, so the doubtful case is refused.
        return !ParseV6(inner, b) || V6NonPublic(b);
    }
    // A dotted quad is judged both strictly and as a browser reads it ("012"
    // octal, "0x12" hexadecimal): the page goes where the browser reading
    // points, and the strict reading must never let a private address pass.
    V4 strict{};
    const bool isQuad = ParseV4(url.host, strict);
    if (isQuad && V4NonPublic(strict))
        return true;
    V4 numeric{};
    if (ParseNumericHost(url.host, numeric))
        return V4NonPublic(numeric);
    if (isQuad)
        return false;
    return NameNonPublic(url.host);
}

std::string NormalizeOrigin(const std::string& text)
{
    // Checked before parsing so that a trailing slash, the likeliest slip, gets its own message.
    if (!text.empty() && text.back() == '/')
        throw BridgeError("origin 끝에 / 를 넣지 않습니다");
    Url u;
    // A host with a colon outside brackets ("a:b" of "http://a:b:80") would
    // give an origin that does not read back as itself.
    if (!ParseUrl(text, u) || !u.hasAuthority || u.host.empty() || (!u.ipv6 && u.host.find(':') != std::string::npos))
        throw BridgeError("origin 형식 오류");
    if (u.scheme != "http" && u.scheme != "https")
        throw BridgeError("origin 은 http(s) 만");
    if (!u.userinfo.empty() || text.find('@') != std::string::npos || u.pathStart != -1)
        throw BridgeError("origin 은 scheme://host[:port] 만");
    return OriginOf(u);
}

} // namespace app::tb
