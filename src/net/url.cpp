/*
 * Parses and checks addresses, and percent-encodes text for URLs and form bodies. ParseUrl does
 * the splitting and answers 0 for malformed text, 1 for a scheme other than http or https and 2
 * for success; it only flags user information. ParseRequestUrl and NormalizeOrigin turn those
 * answers into BridgeErrors and add their own rules about which addresses pass. A Url keeps the
 * raw text after the authority in rest and its escaped form, without the fragment, in target. The
 * functions share no changing state, so they can be called in any order.
 */
#include "net/url.h"

#include "net/http.h"

#include "core/encoding.h"
#include "core/secret.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

namespace app
{

namespace
{

bool IsAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

void AppendEscaped(std::string& out, unsigned char c)
{
    static const char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

// Four dot-separated decimal parts of 0-255 without leading zeros.
bool ParseIpv4(const std::string& host, std::array<std::uint8_t, 4>& octets)
{
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part)
    {
        // The last part takes all that remains, so a fifth part leaves a dot in it and fails the
        // digit test: "1.2.3.4.5" ends with "4.5".
        const std::size_t end = part < 3 ? host.find('.', pos) : host.size();
        if (end == std::string::npos)
            return false;
        const std::string digits = host.substr(pos, end - pos);
        // Some parsers read a leading zero as octal, so "010" is refused rather than taken as 10.
        if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0'))
            return false;
        int value = 0;
        for (char c : digits)
        {
            if (!IsDigit(c))
                return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255)
            return false;
        octets[part] = static_cast<std::uint8_t>(value);
        pos = end + 1;
    }
    return true;
}

// Canonical text of an IPv6 literal (without brackets), or "" when it is none.
std::string CanonicalIpv6(const std::string& text)
{
    IN6_ADDR addr{};
    if (InetPtonW(AF_INET6, W(text).c_str(), &addr) != 1)
        return {};
    wchar_t buffer[INET6_ADDRSTRLEN + 1] = {};
    if (!InetNtopW(AF_INET6, &addr, buffer, INET6_ADDRSTRLEN + 1))
        return {};
    // Different spellings of one address end up as the same text: "0:0:0:0:0:0:0:1" gives "::1".
    return Lower(U(buffer));
}

// IDNA conversion of a host holding non-ASCII bytes; "" when it fails.
std::string IdnHost(const std::string& host)
{
    const std::wstring wide = W(host);
    wchar_t out[256] = {};
    const int n = IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), out, 255);
    if (n <= 0)
        return {};
    return U(std::wstring_view(out, static_cast<std::size_t>(n)));
}

// 1 to 5 digits, 1 to 65535; -1 otherwise.
int ParsePort(const std::string& text)
{
    // Five digits keep value at 99999 or less, so the sum cannot overflow. Leading zeros pass:
    // "00080" is 80.
    if (text.empty() || text.size() > 5)
        return -1;
    int value = 0;
    for (char c : text)
    {
        if (!IsDigit(c))
            return -1;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535 ? value : -1;
}

bool InPrivateIpv4(const std::array<std::uint8_t, 4>& o)
{
    return o[0] == 10 || o[0] == 127 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168);
}

} // namespace

std::string EscapePart(const std::string& part, bool path)
{
    // Room for every byte escaped: the text never grows, so a part that
    // carries a key (a query's service key) leaves no copy in a freed buffer.
    std::string out;
    out.reserve(3 * part.size());
    for (std::size_t i = 0; i < part.size(); ++i)
    {
        const auto c = static_cast<unsigned char>(part[i]);
        if (path && c == '\\')
        {
            out += '/';
            continue;
        }
        if (c == '%')
        {
            // An escape that is already valid is copied whole, so escaped input is not escaped
            // twice; a stray percent sign becomes %25. "%41%zz" gives "%41%25zz".
            if (i + 2 < part.size() && HexValue(part[i + 1]) >= 0 && HexValue(part[i + 2]) >= 0)
            {
                out.append(part, i, 3);
                i += 2;
            }
            else
                AppendEscaped(out, c);
            continue;
        }
        const bool special = c == '"' || c == '<' || c == '>' || c == '^' || c == '`' || c == '{' || c == '|' ||
                             c == '}' || (!path && c == '\\');
        if (c < 0x21 || c > 0x7E || special)
            AppendEscaped(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::string_view TrimAddress(std::string_view text)
{
    // The cast matters: where char is signed, UTF-8 bytes from 0x80 up would be negative and be
    // trimmed as blanks.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
        text.remove_suffix(1);
    return text;
}

bool HasControlChar(std::string_view text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F; });
}

int ParseUrl(const std::string& text, Url& out)
{
    // Clears what an earlier parse left. After a result of 0 or 1 the fields may be only partly
    // filled, so callers use them only after 2.
    out = Url{};

    const std::string s(TrimAddress(text));
    if (HasControlChar(s))
        return 0;

    const std::size_t colon = s.find(':');
    if (colon == std::string::npos || colon == 0 || !IsAlpha(s[0]))
        return 0;
    for (std::size_t i = 1; i < colon; ++i)
    {
        const char c = s[i];
        if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.')
            return 0;
    }
    out.scheme = Lower(s.substr(0, colon));
    // Decided before the slashes are looked at, so "mailto:x" gives 1, not 0. So does
    // "localhost:8080", whose host is read as a scheme.
    if (out.scheme != "http" && out.scheme != "https")
        return 1;

    if (s.compare(colon + 1, 2, "//") != 0)
        return 0;
    const std::size_t authStart = colon + 3;
    std::size_t authEnd = s.find_first_of("/?#\\", authStart);
    if (authEnd == std::string::npos)
        authEnd = s.size();
    std::string authority = s.substr(authStart, authEnd - authStart);
    out.rest = s.substr(authEnd);

    // The last @ counts, so user information that itself holds an @ cannot pass for the host.
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos)
    {
        out.userinfo = true;
        authority.erase(0, at + 1);
    }
    if (authority.empty())
        return 0;

    std::string portText;
    bool hasPort = false;
    if (authority[0] == '[')
    {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos)
            return 0;
        const std::string inner = Lower(authority.substr(1, close - 1));
        if (inner.empty())
            return 0;
        // Refuses a zone suffix such as "%1", since the percent sign is not in the permitted set.
        for (char c : inner)
            if (HexValue(c) < 0 && c != ':' && c != '.')
                return 0;
        const std::string canonical = CanonicalIpv6(inner);
        if (canonical.empty())
            return 0;
        out.host = "[" + canonical + "]";
        // The written form must be "::1" as well. A longer spelling gets the same host text but
        // does not count as loopback, so ParseRequestUrl refuses it over http.
        out.v6loopback = inner == "::1" && canonical == "::1";
        const std::string after = authority.substr(close + 1);
        if (!after.empty())
        {
            if (after[0] != ':')
                return 0;
            portText = after.substr(1);
            hasPort = true;
        }
    }
    else
    {
        // The first colon splits host and port, so an IPv6 address without brackets does not get
        // through: the rest of its colons land in the port text.
        const std::size_t hostEnd = authority.find(':');
        std::string host = authority.substr(0, hostEnd);
        if (hostEnd != std::string::npos)
        {
            portText = authority.substr(hostEnd + 1);
            hasPort = true;
        }
        if (host.empty())
            return 0;
        bool ascii = true;
        for (char c : host)
            if (static_cast<unsigned char>(c) >= 0x80)
                ascii = false;
        if (!ascii)
        {
            host = IdnHost(host);
            if (host.empty())
                return 0;
        }
        host = Lower(std::move(host));
        // Runs on the converted host, so the IDNA result must meet the same rule. Percent signs
        // are refused, so an escaped host is never decoded.
        for (char c : host)
            if (!(c >= 'a' && c <= 'z') && !IsDigit(c) && c != '-' && c != '.' && c != '_')
                return 0;
        // Short forms such as "127.1" are not IPv4 here but plain names, which ParseRequestUrl
        // refuses over http.
        out.ipv4 = ParseIpv4(host, out.octets);
        if (!out.ipv4)
            out.octets = {};
        out.host = std::move(host);
    }

    out.port = out.scheme == "https" ? 443 : 80;
    if (hasPort && !portText.empty())
    {
        const int port = ParsePort(portText);
        if (port < 0)
            return 0;
        out.port = port;
    }

    // The fragment is cut first, so a question mark inside it does not start a query. With rest
    // "\a b?x=\#f" the path becomes "/a%20b", the query "x=%5C" and target "/a%20b?x=%5C".
    std::string pathQuery = out.rest.substr(0, out.rest.find('#'));
    const std::size_t question = pathQuery.find('?');
    std::string path = pathQuery.substr(0, question);
    if (path.empty())
        path = "/";
    out.target = EscapePart(path, true);
    if (question != std::string::npos)
        out.target += "?" + EscapePart(pathQuery.substr(question + 1), false);
    return 2;
}

std::string OriginOf(const Url& url)
{
    const int defaultPort = url.scheme == "https" ? 443 : 80;
    std::string origin = url.scheme + "://" + url.host;
    if (url.port != defaultPort)
        origin += ":" + std::to_string(url.port);
    return origin;
}

bool IsLoopbackHost(const Url& url)
{
    return url.host == "localhost" || (url.ipv4 && url.octets[0] == 127) || url.v6loopback;
}

bool KeyAllowed(const Url& url)
{
    if (url.scheme == "https")
        return true;
    return url.scheme == "http" && IsLoopbackHost(url);
}

Url ParseRequestUrl(const std::string& text)
{
    static const char kNotAllowed[] = "허용되지 않는 주소(https 만, http 는 로컬 · 사설 IP 주소만)";
    Url url;
    const int result = ParseUrl(text, url);
    if (result == 0)
        throw BridgeError("URL 형식 오류");
    if (result == 1)
        throw BridgeError(kNotAllowed);
    if (url.userinfo)
        throw BridgeError("URL 에 사용자 정보를 넣을 수 없습니다");
    if (url.scheme == "https")
        return url;
    if (url.host == "localhost" || (url.ipv4 && InPrivateIpv4(url.octets)) || url.v6loopback)
        return url;
    throw BridgeError(kNotAllowed);
}

std::string NormalizeOrigin(const std::string& text)
{
    if (!text.empty() && text.back() == '/')
        throw BridgeError("origin 끝에 / 를 넣지 않습니다");
    Url url;
    const int result = ParseUrl(text, url);
    if (result == 0)
        throw BridgeError("origin 형식 오류");
    if (result == 1)
        throw BridgeError("origin 은 http(s) 만");
    if (url.userinfo || !url.rest.empty())
        throw BridgeError("origin 은 scheme://host[:port] 만");
    return OriginOf(url);
}

std::uint64_t Utf16Len(const std::string& utf8)
{
    std::uint64_t n = 0;
    for (char ch : utf8)
    {
        const auto c = static_cast<unsigned char>(ch);
        // Continuation bytes, 0x80 to 0xBF, add nothing; every other byte starts a character and
        // adds one. A lead byte from 0xF0 adds a second, for the surrogate pair: a three-byte
        // Hangul syllable counts 1, a four-byte emoji 2.
        if (c < 0x80 || c > 0xBF)
            ++n;
        if (c >= 0xF0)
            ++n;
    }
    return n;
}

std::string StrN(const json& args, const char* key, std::uint64_t max, std::uint64_t min)
{
    // One UTF-16 unit takes at most three UTF-8 bytes, so a byte limit of three times max fits any
    // text of permitted length. The exact test follows.
    std::string value = Str(args, key, max * 3);
    const std::uint64_t n = Utf16Len(value);
    if (n < min || n > max)
    {
        // The refused text may be a key or a kit: its copy goes zeroed.
        Wipe(value);
        throw BridgeError(std::string(key) + " 길이 오류");
    }
    return value;
}

std::string EscapeData(const std::string& s)
{
    std::string out;
    out.reserve(3 * s.size()); // never grows: see EscapePart
    for (char ch : s)
    {
        const auto c = static_cast<unsigned char>(ch);
        // Percent signs are escaped as well, unlike in EscapePart: "%41" becomes "%2541". Pass raw
        // text, and only once.
        if (IsAlpha(ch) || IsDigit(ch) || c == '-' || c == '.' || c == '_' || c == '~')
            out += ch;
        else
            AppendEscaped(out, c);
    }
    return out;
}

std::string FormEncode(const FormFields& pairs)
{
    const auto kept = [](unsigned char c)
    {
        return IsAlpha(static_cast<char>(c)) || IsDigit(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' ||
               c == '~';
    };
    // Must count exactly what put writes. If it came out short, body would grow and leave a copy
    // of its secrets in a freed buffer. The pair "a b" and "é" counts 3 + 1 + 6 = 10, for
    // "a+b=%C3%A9".
    const auto size = [&](std::string_view s)
    {
        std::size_t n = 0;
        for (const char ch : s)
            n += kept(static_cast<unsigned char>(ch)) || ch == ' ' ? 1 : 3;
        return n;
    };
    const auto put = [&](std::string& out, std::string_view s)
    {
        for (const char ch : s)
        {
            const auto c = static_cast<unsigned char>(ch);
            if (kept(c))
                out += ch;
            else if (ch == ' ')
                out += '+';
            else
                AppendEscaped(out, c);
        }
    };
    std::size_t total = 0;
    for (const auto& [name, value] : pairs)
        total += (total ? 1 : 0) + size(name) + 1 + size(value);
    std::string body;
    body.reserve(total);
    for (const auto& [name, value] : pairs)
    {
        // The equals sign is written even for an empty name and value, so body is non-empty after
        // the first pair and each later one gets its separator.
        if (!body.empty())
            body += '&';
        put(body, name);
        body += '=';
        put(body, value);
    }
    return body;
}

} // namespace app
