// The tab engine's lenient URL splitter and its private-host rules.
// Properties: a canonical origin is a fixed point of NormalizeOrigin, which
// fails only with its own texts; the browser-style reading of a numeric host
// agrees with the system's own lenient IPv4 parser; and a host judged public
// never reads (numerically, by any of the system's parsers) as a private,
// loopback or link-local address.
#include "engine.h"

#include "core/app.h"
#include "tabs/url.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <set>

namespace
{

using V4 = std::array<std::uint8_t, 4>;

// The system's lenient IPv4 reader (ntdll), as the socket layer reads
// addresses: decimal, octal and hexadecimal parts, one to four of them.
using Ipv4Reader = LONG(NTAPI*)(PCSTR text, BOOLEAN strict, PCSTR* terminator, in_addr* out);
// Resolved from ntdll in the target's set-up; SystemReadsV4 calls straight through it, so it has
// to be filled before the first Run.
Ipv4Reader g_rtlIpv4 = nullptr;

// True only when the lenient reader takes the whole host; out is written in that case alone.
bool SystemReadsV4(const std::string& host, V4& out)
{
    if (host.find('\0') != std::string::npos)
        return false;
    PCSTR end = nullptr;
    in_addr a{};
    if (g_rtlIpv4(host.c_str(), FALSE, &end, &a) != 0 || end != host.c_str() + host.size())
        return false;
    // in_addr holds the address in network order, so out[0] is the leading octet, 10 for 10.0.0.1.
    std::memcpy(out.data(), &a, 4);
    return true;
}

bool PrivateLoopbackLinkLocalV4(const std::uint8_t* o)
{
    return o[0] == 10 || o[0] == 127 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168) ||
           (o[0] == 169 && o[1] == 254);
}

bool PrivateLoopbackLinkLocalV6(const std::uint8_t* b)
{
    static const std::uint8_t kZero[15] = {};
    static const std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(b, kZero, 15) == 0 && b[15] == 1)
        return true; // ::1
    if (std::memcmp(b, kMapped, 12) == 0)
        return PrivateLoopbackLinkLocalV4(b + 12);                           // ::ffff:a.b.c.d
    // The mask 0xFE drops the lowest bit, so both fc and fd match; 0xC0 keeps the top two bits of
    // the second byte, so fe80 to febf match and fec0 does not.
    return (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80); // fc00::/7, fe80::/10
}

// Every address the system's numeric resolution reads from the host.
std::vector<std::string> NumericReadings(const std::string& host, bool& refusedOne)
{
    // Collects one label per successful reading, not the address itself; refusedOne turns true as
    // soon as one reading is private and stays so.
    std::vector<std::string> found;
    refusedOne = false;
    if (host.find('\0') != std::string::npos)
        return found;
    ADDRINFOW hints{};
    // Numeric parsing only: a host name fails here instead of starting a DNS lookup, and so adds
    // no reading.
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    ADDRINFOW* list = nullptr;
    if (GetAddrInfoW(app::W(host).c_str(), nullptr, &hints, &list) == 0)
    {
        for (const ADDRINFOW* a = list; a; a = a->ai_next)
        {
            if (a->ai_family == AF_INET)
            {
                const auto* v4 =
                    reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
                found.push_back("getaddrinfo v4");
                refusedOne = refusedOne || PrivateLoopbackLinkLocalV4(v4);
            }
            else if (a->ai_family == AF_INET6)
            {
                const auto* v6 =
                    reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
                found.push_back("getaddrinfo v6");
                refusedOne = refusedOne || PrivateLoopbackLinkLocalV6(v6);
            }
        }
        FreeAddrInfoW(list);
    }
    // The ntdll reader is asked as well, so a host that only one of the two parsers takes still
    // gets judged.
    V4 v4{};
    if (SystemReadsV4(host, v4))
    {
        found.push_back("RtlIpv4StringToAddressA");
        refusedOne = refusedOne || PrivateLoopbackLinkLocalV4(v4.data());
    }
    return found;
}

std::uint64_t Run(const std::string& text)
{
    std::uint64_t feature = 0;
    app::tb::Url u;
    const bool parsed = app::tb::ParseUrl(text, u);
    // Each fact has its own bit, so different shapes give different numbers: a parsed URL with an
    // authority, a port and a path start, and nothing else, gives 1 + 2 + 8 + 32 = 43.
    feature = fz::Mix(feature, parsed * 1 + u.hasAuthority * 2 + u.ipv6 * 4 + !u.port.empty() * 8 +
                                   !u.userinfo.empty() * 16 + (u.pathStart >= 0) * 32);
    const bool http = app::tb::IsHttp(text);
    fz::Check(http == (parsed && (u.scheme == "http" || u.scheme == "https") && u.hasAuthority && !u.host.empty()),
              "IsHttp disagrees with the parse");
    // Holds in one direction only: an http URL that is refused at top level is no failure.
    fz::Check(!app::tb::IsAllowedTopLevel(text) || http || text.rfind("about:blank", 0) == 0,
              "allowed at top level without being http");
    fz::Check(app::tb::OriginOfUrl(text).empty() != http, "OriginOfUrl disagrees with IsHttp");
    if (parsed)
        fz::Check(u.pathStart == -1 || (u.pathStart >= 0 && static_cast<std::size_t>(u.pathStart) < text.size() &&
                                        std::strchr("/?#\\", text[static_cast<std::size_t>(u.pathStart)])),
                  "pathStart " + std::to_string(u.pathStart) + " is not at an authority end");

    // A canonical origin is a fixed point.
    static const std::set<std::string> kOriginErrors = {"origin 끝에 / 를 넣지 않습니다", "origin 형식 오류",
                                                        "origin 은 http(s) 만", "origin 은 scheme://host[:port] 만"};
    try
    {
        const std::string origin = app::tb::NormalizeOrigin(text);
        std::string again;
        // The second call has its own handler; otherwise a refusal of the canonical form would
        // reach the outer catch and pass as an ordinary refusal of the input.
        try
        {
            again = app::tb::NormalizeOrigin(origin);
        }
        catch (const app::BridgeError& e)
        {
            fz::Fail("NormalizeOrigin refuses its own result " + fz::Escape(origin) + ": " + e.what());
        }
        fz::Check(again == origin, "NormalizeOrigin(" + fz::Escape(origin) + ") gives " + fz::Escape(again));
        feature = fz::Mix(feature, 100);
    }
    catch (const app::BridgeError& e)
    {
        // The message must match one of kOriginErrors exactly, so a new or reworded error text in
        // NormalizeOrigin has to be added there too.
        fz::Check(kOriginErrors.count(e.what()) == 1, std::string("NormalizeOrigin failed with ") + e.what());
        feature = fz::Mix(feature, e.what());
    }

    if (!parsed || !u.hasAuthority || u.host.empty())
        return feature;
    const bool nonPublic = app::tb::IsNonPublicHost(u);
    feature = fz::Mix(feature, nonPublic);

    std::string host = u.host;
    if (u.ipv6)
    {
        // The host of an IPv6 URL carries its brackets, and the numeric parsers get it without
        // them and without a zone: "[fe80::1%25eth0]" becomes "fe80::1". With no percent sign,
        // find gives npos and the whole text stays.
        host = host.substr(1, host.size() - 2);
        host = host.substr(0, host.find('%'));
    }
    else
    {
        // The browser reading and the system's lenient reader agree on every
        // numeric host.
        V4 browser{};
        V4 system{};
        const bool b = app::tb::ParseNumericHost(host, browser);
        const bool s = SystemReadsV4(host, system);
        // Two readings must be equal octet by octet. A host only the system reads may be private
        // only if it was judged non-public; one only the browser reading takes is not checked
        // here.
        if (b && s)
            fz::Check(browser == system, "the browser and the system read " + fz::Escape(host) + " differently");
        else if (s)
            fz::Check(nonPublic || !PrivateLoopbackLinkLocalV4(system.data()),
                      "the system reads " + fz::Escape(host) + " as a private address; the browser reading does not");
        feature = fz::Mix(feature, b * 1 + s * 2);
    }
    // An ordinary name such as "example.com" gives no numeric reading and passes; only a reading
    // in a refused range fails.
    if (!nonPublic)
    {
        bool refused = false;
        const auto readings = NumericReadings(host, refused);
        fz::Check(!refused, "the public host " + fz::Escape(u.host) +
                                " reads as a private, loopback or link-local "
                                "address (" +
                                (readings.empty() ? std::string("?") : readings.back()) + ")");
        feature = fz::Mix(feature, readings.size());
    }
    return feature;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    fz::Target t;
    t.name = "taburl";
    t.maxLength = 4096;
    // Several entries straddle limits of numeric hosts: 255 and 256 for one octet, 4294967295 and
    // 4294967296 for a whole 32-bit address, 07 and 08 for octal digits.
    t.dictionary = {
        "http://", "https://", "about:blank", "mailto:",    "[",          "]",      "::",    "::1",       "::ffff:",
        "%25",     "%",        "fe80::",      "fd00::",     "ff02::",     "@",      ":",     "/",         "?",
        "#",       "\\",       "0x",          "0X",         "0",          "00",     "07",    "08",        "0xff",
        "0x7f",    "255",      "256",         "4294967295", "4294967296", "127",    "10",    "169.254",   "172.16",
        "192.168", "100.64",   ".",           "..",         "localhost",  ".local", ".corp", ".internal", "LOCALHOST",
        ":443",    ":80",      ":080",        " ",          "\t",         "\xff",   "a.b"};
    t.setUp = []
    {
        // ntdll is loaded in every Windows process, so its handle can be fetched without loading
        // it. The step through void (*)() keeps compilers from warning about the cast between
        // function types.
        g_rtlIpv4 = reinterpret_cast<Ipv4Reader>(
            reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlIpv4StringToAddressA")));
        WSADATA data{};
        // GetAddrInfoW fails until Winsock is started, and NumericReadings would then silently
        // lack its readings.
        WSAStartup(MAKEWORD(2, 2), &data);
    };
    t.run = Run;
    return fz::Main(argc, argv, t);
}
