// The page-scripting layer's coarse URL split and its origin rules.
// Properties: a split that succeeds has a lower-case scheme and host and a
// port in range; the origin helpers agree with the split; the map-site test
// passes only https on the default port to exactly the map host, without
// user information.
#include "engine.h"

#include "pagescript/tabx.h"

namespace
{

bool LowerCase(const std::string& s)
{
    for (char c : s)
        if (c >= 'A' && c <= 'Z')
            return false;
    return true;
}

std::uint64_t Run(const std::string& text)
{
    using namespace app::tabx;
    const Url u = ParseUrl(text);
    std::uint64_t feature = fz::Mix(u.ok, u.port);
    const bool http = IsHttpUrl(text);
    fz::Check(http == IsHttp(u), "IsHttpUrl and IsHttp disagree");
    const std::string origin = OriginOfUrl(text);
    fz::Check(origin.empty() != http, "OriginOfUrl disagrees with IsHttpUrl: " + fz::Escape(origin));
    if (u.ok)
    {
        fz::Check(LowerCase(u.scheme) && LowerCase(u.host), "scheme or host not lower-cased: " + fz::Escape(text));
        fz::Check(u.port >= 0 && u.port <= 65535, "port " + std::to_string(u.port));
        if (http)
        {
            fz::Check(origin == OriginOf(u), "OriginOfUrl differs from OriginOf of the split");
            // The origin reads back as the same scheme, host and port.
            const Url again = ParseUrl(origin);
            fz::Check(again.ok && again.scheme == u.scheme && again.host == u.host && again.port == u.port &&
                          again.userinfo.empty(),
                      "the origin " + fz::Escape(origin) + " does not read back as itself");
            fz::Check(OriginOfUrl(origin) == origin, "the origin is not a fixed point: " + fz::Escape(origin));
        }
        feature = fz::Mix(feature, u.scheme);
    }
    if (IsPlatformMapUrl(text))
    {
        fz::Check(u.ok && u.scheme == "https" && u.port == 443 && u.userinfo.empty() &&
                      u.host == app::tabx::PlatformMapHost(),
                  "the map-site test passes " + fz::Escape(text));
        feature = fz::Mix(feature, 99);
    }
    return feature;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    fz::Target t;
    t.name = "pageurl";
    t.maxLength = 4096;
    t.dictionary = {"http://", "https://", "HTTPS://", "about:", "[",
                    "]",       "::1",      "@",        ":",      "/",
                    "?",       "#",        "\\",       ":443",   ":80",
                    ":0",      ":65535",   ":65536",   ":-1",    ":99999999999",
                    " ",       "\t",       "%",        "\xff",   app::tabx::PlatformMapHost(),
                    "."};
    t.run = Run;
    return fz::Main(argc, argv, t);
}
