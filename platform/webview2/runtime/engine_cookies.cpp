// The cookie manager in engine mode: every call goes to the Network domain
// of the view's own session, so it reads and writes the jar of the page's
// browser context (one per profile, private views apart) that the page's
// requests and `document.cookie` use.
#include "engine.h"

namespace wv
{

namespace
{

const char* SameSiteName(COREWEBVIEW2_COOKIE_SAME_SITE_KIND kind)
{
    switch (kind)
    {
    case COREWEBVIEW2_COOKIE_SAME_SITE_KIND_NONE:
        return "None";
    case COREWEBVIEW2_COOKIE_SAME_SITE_KIND_STRICT:
        return "Strict";
    default:
        return "Lax";
    }
}

CookieData FromEngine(const json& c)
{
    CookieData d;
    d.name = Wide(c.value("name", std::string()));
    d.value = Wide(c.value("value", std::string()));
    d.domain = Wide(c.value("domain", std::string()));
    d.path = Wide(c.value("path", std::string("/")));
    d.expires = c.value("session", false) ? -1 : c.value("expires", -1.0);
    d.httpOnly = c.value("httpOnly", false);
    d.secure = c.value("secure", false);
    const std::string site = c.value("sameSite", std::string("Lax"));
    d.sameSite = site == "None"     ? COREWEBVIEW2_COOKIE_SAME_SITE_KIND_NONE
                 : site == "Strict" ? COREWEBVIEW2_COOKIE_SAME_SITE_KIND_STRICT
                                    : COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX;
    return d;
}

// The engine answers cookie calls as its store finishes them, not in call
// order (a delete first reads the jar): each waits for the one before, as
// the runtime's cookie calls take effect in call order.
void CookieCall(const std::shared_ptr<ViewState>& v, const std::string& method, json params,
                engine::Reply reply = nullptr)
{
    engine::Step(v,
                 [v, method, params = std::move(params), reply](std::function<void()> done)
                 {
                     engine::Call(v->engine->session, method, params,
                                  [reply, done](const json& result, const json& error)
                                  {
                                      if (reply)
                                          reply(result, error);
                                      done();
                                  });
                 });
}

} // namespace

void EngineGetCookies(const std::shared_ptr<ViewState>& v, const std::wstring& uri,
                      std::function<void(HRESULT, std::vector<CookieData>)> done)
{
    // No address: every cookie of the jar.
    const std::string method = uri.empty() ? "Network.getAllCookies" : "Network.getCookies";
    const json params = uri.empty() ? json::object() : json{{"urls", json::array({Utf8(uri)})}};
    CookieCall(v, method, params,
               [done](const json& result, const json& error)
               {
                   std::vector<CookieData> found;
                   if (!error.is_null())
                       return done(E_FAIL, found);
                   if (result.contains("cookies"))
                       for (auto& c : result["cookies"])
                           found.push_back(FromEngine(c));
                   done(S_OK, std::move(found));
               });
}

void EngineSetCookie(const std::shared_ptr<ViewState>& v, const CookieData& d)
{
    json params = {{"name", Utf8(d.name)}, {"value", Utf8(d.value)}, {"path", Utf8(d.path)},
                   {"secure", d.secure},   {"httpOnly", d.httpOnly}, {"sameSite", SameSiteName(d.sameSite)}};
    if (d.expires >= 0)
        params["expires"] = d.expires;
    // A leading dot is a cookie of the domain and its sub-domains; without
    // one, a cookie of that host alone, which the engine makes from an
    // address.
    if (!d.domain.empty() && d.domain[0] == L'.')
        params["domain"] = Utf8(d.domain);
    else
        params["url"] = std::string(d.secure ? "https://" : "http://") + Utf8(d.domain) + Utf8(d.path);
    CookieCall(v, "Network.setCookie", params);
}

void EngineDeleteCookies(const std::shared_ptr<ViewState>& v, const std::wstring& name, const std::wstring& uri,
                         const std::wstring& domain, const std::wstring& path)
{
    json params = {{"name", Utf8(name)}};
    if (!uri.empty())
        params["url"] = Utf8(uri);
    if (!domain.empty())
        params["domain"] = Utf8(domain);
    if (!path.empty())
        params["path"] = Utf8(path);
    CookieCall(v, "Network.deleteCookies", params);
}

void EngineDeleteAllCookies(const std::shared_ptr<ViewState>& v)
{
    CookieCall(v, "Network.clearBrowserCookies", json::object());
}

} // namespace wv
