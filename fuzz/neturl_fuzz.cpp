// The HTTP client's strict URL parser with NormalizeOrigin and
// ParseRequestUrl. Properties: a complete parse has a canonical host, a port
// in range and a request target that is already escaped (escaping it again
// changes nothing); a canonical origin is a fixed point of NormalizeOrigin;
// the two checks fail only with their own texts, and ParseRequestUrl lets
// plain http through only to the hosts it names.
#include "engine.h"

#include "net/http.h"
#include "net/url.h"

#include <set>

namespace
{

// Checks the canonical form of a host without brackets: lower-case letters, digits, and the three
// marks. An upper-case letter, a raw byte above ASCII or a leftover percent sign fails, and so
// does an empty host.
bool HostChars(const std::string& host)
{
    for (char c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'))
            return false;
    return !host.empty();
}

// Judges the target by its characters alone, without calling EscapePart, so it can disagree with
// that function. Space, control characters, DEL and bytes above ASCII fall outside 0x21 to 0x7E.
bool Escaped(const std::string& target)
{
    for (std::size_t i = 0; i < target.size(); ++i)
    {
        const auto c = static_cast<unsigned char>(target[i]);
        if (c < 0x21 || c > 0x7E || c == '#' || c == '"' || c == '<' || c == '>' || c == '^' || c == '`' || c == '{' ||
            c == '|' || c == '}')
            return false;
        // A percent sign needs two hex digits after it. In "/%41" it stands at 1 and 1 + 2 < 4
        // holds; in "/%2" 1 + 2 < 3 does not, so a cut-off escape fails before anything past the
        // end is read. The casts are needed because isxdigit is undefined for negative values.
        if (c == '%' && !(i + 2 < target.size() && std::isxdigit(static_cast<unsigned char>(target[i + 1])) &&
                          std::isxdigit(static_cast<unsigned char>(target[i + 2]))))
            return false;
    }
    return true;
}

// Prints octets in decimal without leading zeros, so comparing the result with the host also rules
// out spellings such as 010.0.0.1.
std::string Dotted(const std::array<std::uint8_t, 4>& o)
{
    return std::to_string(o[0]) + "." + std::to_string(o[1]) + "." + std::to_string(o[2]) + "." + std::to_string(o[3]);
}

bool PrivateV4(const std::array<std::uint8_t, 4>& o)
{
    return o[0] == 10 || o[0] == 127 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168);
}

// Expects a URL for which ParseUrl returned 2. The text serves only to name the input in failure
// messages.
void CheckComplete(const app::Url& u, const std::string& text)
{
    const std::string where = " (from " + fz::Escape(text) + ")";
    fz::Check(u.scheme == "http" || u.scheme == "https", "scheme " + u.scheme + where);
    fz::Check(u.port >= 1 && u.port <= 65535, "port " + std::to_string(u.port) + where);
    if (!u.host.empty() && u.host[0] == '[')
    {
        fz::Check(u.host.back() == ']' && u.host.size() > 2, "bracketed host " + u.host + where);
        app::Url again;
        // The bracketed host is put into a new URL and parsed once more: a spelling that the
        // parser would still shorten or rewrite comes back different.
        fz::Check(app::ParseUrl("http://" + u.host + "/", again) == 2 && again.host == u.host,
                  "an IPv6 host is not canonical: " + u.host + where);
    }
    else
        fz::Check(HostChars(u.host), "host " + fz::Escape(u.host) + where);
    // Tested one way only: a set flag demands the matching host text, while a clear flag demands
    // nothing.
    fz::Check(!u.ipv4 || Dotted(u.octets) == u.host, "ipv4 octets differ from the host " + u.host + where);
    fz::Check(!u.v6loopback || u.host == "[::1]", "v6loopback on " + u.host + where);
    fz::Check(!u.target.empty() && u.target[0] == '/', "target " + fz::Escape(u.target) + where);
    fz::Check(Escaped(u.target), "target not escaped: " + fz::Escape(u.target) + where);
    // The first question mark divides the target: "/a?b?c" has path "/a" and query "b?c". Without
    // one, substr takes the whole target as the path.
    const std::size_t q = u.target.find('?');
    const std::string path = u.target.substr(0, q);
    fz::Check(app::EscapePart(path, true) == path, "escaping the target's path again changes it" + where);
    if (q != std::string::npos)
    {
        const std::string query = u.target.substr(q + 1);
        fz::Check(app::EscapePart(query, false) == query, "escaping the target's query again changes it" + where);
    }

    // A canonical origin is a fixed point.
    const std::string origin = app::OriginOf(u);
    std::string again;
    try
    {
        again = app::NormalizeOrigin(origin);
    }
    catch (const app::BridgeError& e)
    {
        // The origin was built from a URL that parsed completely, so a refusal here is a failure,
        // unlike the refusals of arbitrary text in Run.
        fz::Fail("NormalizeOrigin refuses the origin " + fz::Escape(origin) + ": " + e.what() + where);
    }
    fz::Check(again == origin, "NormalizeOrigin(" + origin + ") gives " + again + where);
    app::Url o;
    // A fixed point alone would not notice an origin that had lost its port, so the three parts
    // are compared with the first parse as well.
    fz::Check(app::ParseUrl(origin, o) == 2 && o.scheme == u.scheme && o.host == u.host && o.port == u.port,
              "the origin " + origin + " does not parse back to the same scheme, host and port" + where);

    fz::Check(!app::KeyAllowed(u) || u.scheme == "https" || app::IsLoopbackHost(u),
              "a key may go over plain http to " + u.host + where);
}

// Gives the same text to all three parsers. The result of ParseUrl comes first because the later
// checks measure the other two against r and u.
std::uint64_t Run(const std::string& text)
{
    std::uint64_t feature = 0;
    app::Url u;
    const int r = app::ParseUrl(text, u);
    fz::Check(r >= 0 && r <= 2, "ParseUrl gave " + std::to_string(r));
    feature = fz::Mix(feature, static_cast<std::uint64_t>(r));
    if (r == 2)
    {
        CheckComplete(u, text);
        // Each flag has its own bit and the target's length modulo 3 adds 0, 32 or 64, so
        // different combinations never share a sum. An IPv4 host on port 8443 with target "/"
        // gives 1 + 16 + 32 = 49.
        feature = fz::Mix(feature, u.ipv4 * 1 + u.userinfo * 2 + u.v6loopback * 4 + (u.host[0] == '[') * 8 +
                                       (u.port != 80 && u.port != 443) * 16 + u.target.size() % 3 * 32);
    }

    // Messages are matched whole, so rewording one in NormalizeOrigin means changing it here too.
    static const std::set<std::string> kOriginErrors = {"origin 끝에 / 를 넣지 않습니다", "origin 형식 오류",
                                                        "origin 은 http(s) 만", "origin 은 scheme://host[:port] 만"};
    try
    {
        const std::string origin = app::NormalizeOrigin(text);
        // Acceptance must imply a complete parse with no user information and nothing left over.
        // The reverse is not demanded here.
        fz::Check(r == 2 && !u.userinfo && u.rest.empty(), "NormalizeOrigin accepts " + fz::Escape(text));
        fz::Check(origin == app::OriginOf(u), "NormalizeOrigin gives " + origin + " for " + fz::Escape(text));
        fz::Check(app::NormalizeOrigin(origin) == origin, "NormalizeOrigin is not idempotent on " + origin);
        feature = fz::Mix(feature, 100);
    }
    catch (const app::BridgeError& e)
    {
        fz::Check(kOriginErrors.count(e.what()) == 1, std::string("NormalizeOrigin failed with ") + e.what());
        // Mixing in the message gives each reason for refusal its own feature.
        feature = fz::Mix(feature, e.what());
    }

    static const std::set<std::string> kRequestErrors = {"URL 형식 오류", "URL 에 사용자 정보를 넣을 수 없습니다",
                                                         "허용되지 않는 주소(https 만, http 는 로컬 · 사설 IP 주소만)"};
    try
    {
        const app::Url accepted = app::ParseRequestUrl(text);
        fz::Check(r == 2 && !accepted.userinfo, "ParseRequestUrl accepts " + fz::Escape(text));
        // The permitted plain http hosts are spelled out here with PrivateV4, so widening or
        // narrowing ParseRequestUrl needs the same change in this condition.
        fz::Check(accepted.scheme == "https" || accepted.host == "localhost" || accepted.v6loopback ||
                      (accepted.ipv4 && PrivateV4(accepted.octets)),
                  "ParseRequestUrl lets plain http go to " + accepted.host);
        fz::Check(accepted.host == u.host && accepted.target == u.target, "ParseRequestUrl parses differently");
        feature = fz::Mix(feature, 200);
    }
    catch (const app::BridgeError& e)
    {
        fz::Check(kRequestErrors.count(e.what()) == 1, std::string("ParseRequestUrl failed with ") + e.what());
        feature = fz::Mix(feature, e.what());
    }
    return feature;
}

} // namespace

// Describes the target and hands it to fz::Main, whose result becomes the exit code.
int wmain(int argc, wchar_t** argv)
{
    fz::Target t;
    t.name = "neturl";
    t.maxLength = 4096;
    t.dictionary = {"http://",
                    "https://",
                    "HTTPS://",
                    "ftp://",
                    "[",
                    "]",
                    "::",
                    "::1",
                    "::ffff:",
                    "0:0:0:0:0:0:0:1",
                    "1.2.3.4",
                    "@",
                    ":",
                    "/",
                    "?",
                    "#",
                    "\\",
                    "%",
                    "%41",
                    "%zz",
                    "%2",
                    "localhost",
                    "127.0.0.1",
                    "10.0.0.1",
                    "192.168.1.1",
                    "172.16.0.1",
                    "172.32.0.1",
                    "256.1.1.1",
                    "010.0.0.1",
                    "xn--",
                    "\xed\x95\x9c\xea\xb8\x80",
                    "\xe3\x80\x82",
                    "\xef\xbc\x8e",
                    "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97",
                    ":443",
                    ":80",
                    ":65535",
                    ":65536",
                    ":0",
                    ":",
                    " ",
                    "\t",
                    "\x7f",
                    "\x01",
                    "..",
                    "_",
                    "A",
                    "~",
                    "\"",
                    "<",
                    "{",
                    "|",
                    "^",
                    "`",
                    "\xff",
                    "\xc0\xaf"};
    t.run = Run;
    return fz::Main(argc, argv, t);
}
