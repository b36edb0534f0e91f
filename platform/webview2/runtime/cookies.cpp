// Cookie jars (one per profile, private views apart) and the cookie
// manager, cookie and cookie list objects.
#include "engine.h"
#include "objects.h"

namespace wv
{

using Jar = std::vector<CookieData>;

namespace
{

// Keyed by the text JarOf builds. Access goes through operator[], so reading or clearing a jar
// that does not exist yet creates an empty one instead of failing.
std::map<std::wstring, Jar> g_jars;

std::wstring LowerText(std::wstring s)
{
    for (auto& c : s)
        c = static_cast<wchar_t>(towlower(c));
    return s;
}

// This is the identity used for replacing and deleting: name and path must match exactly, the
// domain in any letter case. A leading dot counts, so ".example.com" and "example.com" are two
// cookies. Value, expiry and flags take no part.
bool SameCookie(const CookieData& a, const CookieData& b)
{
    return a.name == b.name && LowerText(a.domain) == LowerText(b.domain) && a.path == b.path;
}

// Whether a cookie is sent to `uri`: its domain matches the host (a leading
// dot also matches sub-domains), its path is a prefix of the path, and a
// secure cookie only travels over https.
bool SentTo(const CookieData& c, const std::wstring& uri)
{
    // A text without "://" matches no cookie. That includes the empty text, so a caller that wants
    // it to mean "all" has to test for it first, as GetCookies does.
    const size_t colon = uri.find(L"://");
    if (colon == std::wstring::npos)
        return false;
    const std::wstring scheme = LowerText(uri.substr(0, colon));
    const size_t hostStart = colon + 3;
    size_t hostEnd = uri.find_first_of(L"/?#", hostStart);
    if (hostEnd == std::wstring::npos)
        hostEnd = uri.size();
    std::wstring host = LowerText(uri.substr(hostStart, hostEnd - hostStart));
    if (const size_t port = host.rfind(L':'); port != std::wstring::npos)
        host = host.substr(0, port);
    size_t pathEnd = uri.find_first_of(L"?#", hostEnd);
    if (pathEnd == std::wstring::npos)
        pathEnd = uri.size();
    std::wstring path = uri.substr(hostEnd, pathEnd - hostEnd);
    if (path.empty())
        path = L"/";
    std::wstring domain = LowerText(c.domain);
    const bool sub = !domain.empty() && domain[0] == L'.';
    if (sub)
        domain = domain.substr(1);
    // The size test must come before the subtractions, which would wrap for a shorter host. With
    // domain "example.com" (11), "a.example.com" (13) has the suffix at 2 and a dot at 1, so it
    // matches; "myexample.com" has "y" at 1 and does not.
    const bool hostMatch = host == domain || (sub && host.size() > domain.size() &&
                                              host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
                                              host[host.size() - domain.size() - 1] == L'.');
    if (!hostMatch)
        return false;
    // A request path shorter than the cookie's compares unequal, and an empty cookie path matches
    // every request path.
    if (path.compare(0, c.path.size(), c.path) != 0)
        return false;
    return !c.secure || scheme == L"https";
}

// Holds its own copy of the data. Setting a property changes this object only; the jar sees it
// once the cookie goes through AddOrUpdateCookie.
class Cookie final : public Object<Cookie, ICoreWebView2Cookie, ICoreWebView2Cookie>
{
  public:
    static constexpr const char* kKind = "Cookie";
    explicit Cookie(CookieData d) : d_(std::move(d)) {}
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* v) override { return OutString(d_.name, v); }
    WV_TEXT_PROPERTY(Value, d_.value)
    HRESULT STDMETHODCALLTYPE get_Domain(LPWSTR* v) override { return OutString(d_.domain, v); }
    HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* v) override { return OutString(d_.path, v); }
    // A negative value marks a session cookie, which is all get_IsSession looks at.
    WV_PROPERTY(Expires, double, d_.expires)
    WV_PROPERTY(IsHttpOnly, BOOL, d_.httpOnly)
    WV_PROPERTY(SameSite, COREWEBVIEW2_COOKIE_SAME_SITE_KIND, d_.sameSite)
    WV_PROPERTY(IsSecure, BOOL, d_.secure)
    HRESULT STDMETHODCALLTYPE get_IsSession(BOOL* v) override { return OutValue<BOOL>(d_.expires < 0, v); }
    // Public because CookieManager reads it directly after casting the interface pointer.
    CookieData d_;
};

// A snapshot: it owns the cookies found, so later changes to the jar do not show in it.
class CookieList final : public Object<CookieList, ICoreWebView2CookieList, ICoreWebView2CookieList>
{
  public:
    static constexpr const char* kKind = "CookieList";
    explicit CookieList(Jar items) : items_(std::move(items)) {}
    HRESULT STDMETHODCALLTYPE get_Count(UINT* v) override { return OutValue(static_cast<UINT>(items_.size()), v); }
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT index, ICoreWebView2Cookie** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Valid indexes run from 0 to the count less one. Each successful call makes a new Cookie,
        // so edits to one are not seen when the same index is asked for again.
        if (index >= items_.size())
            return E_INVALIDARG;
        *out = Make<Cookie>(items_[index]).Detach();
        return S_OK;
    }

  private:
    Jar items_;
};

// The pointer leads into the vector and is good only until the jar next grows or shrinks.
CookieData* FindIn(Jar& jar, const CookieData& c)
{
    for (auto& item : jar)
        if (SameCookie(item, c))
            return &item;
    return nullptr;
}

// Each operation on stored cookies checks the view's engine at the time of the call: with one, the
// engine's store is used and g_jars stays untouched; without one, the jar named at construction is
// used.
class CookieManager final : public Object<CookieManager, ICoreWebView2CookieManager, ICoreWebView2CookieManager>
{
  public:
    static constexpr const char* kKind = "CookieManager";
    CookieManager(std::shared_ptr<ViewState> v, std::wstring jar) : v_(std::move(v)), jar_(std::move(jar)) {}

    HRESULT STDMETHODCALLTYPE CreateCookie(LPCWSTR name, LPCWSTR value, LPCWSTR domain, LPCWSTR path,
                                           ICoreWebView2Cookie** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // The domain may be empty but not null. The new cookie is not stored; the caller adds it
        // with AddOrUpdateCookie.
        if (!name || !*name || !domain)
            return E_INVALIDARG;
        CookieData d;
        d.name = Str(name);
        d.value = Str(value);
        d.domain = Str(domain);
        d.path = path && *path ? Str(path) : L"/";
        *out = Make<Cookie>(d).Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyCookie(ICoreWebView2Cookie* from, ICoreWebView2Cookie** out) override
    {
        if (!from || !out)
            return E_POINTER;
        *out = Make<Cookie>(static_cast<Cookie*>(from)->d_).Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCookies(LPCWSTR uri, ICoreWebView2GetCookiesCompletedHandler* handler) override
    {
        WV_LIVE("GetCookies");
        if (!handler)
            return E_POINTER;
        // A null or empty uri asks for every cookie in the jar.
        const std::wstring u = Str(uri);
        if (v_->engine)
        {
            // The engine's own jar for the view's browser context.
            auto h = Ref<ICoreWebView2GetCookiesCompletedHandler>::Share(handler);
            // The callback captures a reference to the handler, so the handler stays alive until
            // the engine answers.
            EngineGetCookies(v_, u,
                             [h](HRESULT hr, std::vector<CookieData> found)
                             {
                                 auto list = Make<CookieList>(std::move(found));
                                 h->Invoke(hr, SUCCEEDED(hr) ? list.get() : nullptr);
                             });
            return S_OK;
        }
        // The matches are copied now, so the posted answer shows the jar as it was at the call,
        // whatever changes before the handler runs.
        Jar found;
        for (auto& c : g_jars[jar_])
            if (u.empty() || SentTo(c, u))
                found.push_back(c);
        Emit({{"event", "getCookies"}, {"view", v_->id}, {"uri", Utf8(u)}, {"count", found.size()}});
        PostResult(handler, AsyncFailure("GetCookies"),
                   [found](auto* h)
                   {
                       auto list = Make<CookieList>(found);
                       h->Invoke(S_OK, list.get());
                   });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddOrUpdateCookie(ICoreWebView2Cookie* cookie) override
    {
        if (!cookie)
            return E_INVALIDARG;
        // The cast is unchecked: the cookie must be one of this runtime's own Cookie objects, from
        // CreateCookie, CopyCookie or a list.
        const CookieData& d = static_cast<Cookie*>(cookie)->d_;
        if (v_->engine)
        {
            EngineSetCookie(v_, d);
            return S_OK;
        }
        // An existing cookie is overwritten in its place, which keeps the jar's order and leaves
        // one entry per identity.
        Jar& jar = g_jars[jar_];
        if (CookieData* existing = FindIn(jar, d))
            *existing = d;
        else
            jar.push_back(d);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DeleteCookie(ICoreWebView2Cookie* cookie) override
    {
        if (!cookie)
            return E_INVALIDARG;
        const CookieData& d = static_cast<Cookie*>(cookie)->d_;
        if (v_->engine)
        {
            EngineDeleteCookies(v_, d.name, L"", d.domain, d.path);
            return S_OK;
        }
        // Deleting a cookie that is not in the jar still succeeds.
        std::erase_if(g_jars[jar_], [&](const CookieData& c) { return SameCookie(c, d); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DeleteCookies(LPCWSTR name, LPCWSTR uri) override
    {
        const std::wstring n = Str(name), u = Str(uri);
        if (v_->engine)
        {
            EngineDeleteCookies(v_, n, u, L"", L"");
            return S_OK;
        }
        // SentTo applies in full, so an http uri leaves secure cookies in place and an empty uri
        // deletes nothing.
        std::erase_if(g_jars[jar_], [&](const CookieData& c) { return c.name == n && SentTo(c, u); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DeleteCookiesWithDomainAndPath(LPCWSTR name, LPCWSTR domain, LPCWSTR path) override
    {
        const std::wstring n = Str(name), d = LowerText(Str(domain)), p = Str(path);
        if (v_->engine)
        {
            EngineDeleteCookies(v_, n, L"", d, p);
            return S_OK;
        }
        // The domain is compared as a whole, without sub-domain matching: "example.com" does not
        // remove a cookie of ".example.com". An empty path removes the name under every path.
        std::erase_if(g_jars[jar_], [&](const CookieData& c)
                      { return c.name == n && LowerText(c.domain) == d && (p.empty() || c.path == p); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DeleteAllCookies() override
    {
        if (v_->engine)
        {
            EngineDeleteAllCookies(v_);
            return S_OK;
        }
        g_jars[jar_].clear();
        return S_OK;
    }

  private:
    // Keeps the view's state alive for as long as a caller holds the manager.
    std::shared_ptr<ViewState> v_;
    std::wstring jar_;
};

} // namespace

// Views of one profile share a jar; private views have their own, shared
// among the private views of that profile.
std::wstring JarOf(const ViewState& v)
{
    // Profile "Work" gives "Work" or "private:Work". The parentheses matter: without them the name
    // would be added to the second branch only.
    return (v.inPrivate ? L"private:" : L"") + v.profileName;
}

Ref<ICoreWebView2CookieManager> MakeCookieManager(std::shared_ptr<ViewState> v)
{
    // Read before the move below, which leaves v empty.
    const std::wstring jar = JarOf(*v);
    return Make<CookieManager>(std::move(v), jar);
}

// Touches the runtime's own jar only; cookies held by an engine are not affected.
void ClearJar(const std::wstring& jar)
{
    g_jars[jar].clear();
}

// SameSite is not written here, nor read by SetCookie, so it does not survive a round trip through
// JSON.
json CookiesJson(const std::wstring& jar)
{
    json list = json::array();
    for (auto& c : g_jars[jar])
        list.push_back({{"name", Utf8(c.name)},
                        {"value", Utf8(c.value)},
                        {"domain", Utf8(c.domain)},
                        {"path", Utf8(c.path)},
                        {"expires", c.expires},
                        {"httpOnly", c.httpOnly},
                        {"secure", c.secure}});
    return list;
}

// Missing keys take the defaults given here, but a key holding the wrong type makes value() throw.
// Without "expires" the cookie gets -1 and is a session cookie.
void SetCookie(const std::wstring& jar, const json& c)
{
    CookieData d;
    d.name = Wide(c.value("name", std::string()));
    d.value = Wide(c.value("value", std::string()));
    d.domain = Wide(c.value("domain", std::string()));
    d.path = Wide(c.value("path", std::string("/")));
    d.expires = c.value("expires", -1.0);
    d.httpOnly = c.value("httpOnly", false);
    d.secure = c.value("secure", false);
    Jar& j = g_jars[jar];
    if (CookieData* existing = FindIn(j, d))
        *existing = d;
    else
        j.push_back(d);
}

} // namespace wv
