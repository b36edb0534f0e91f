// The cookie manager of the stand-in runtime in engine mode, driven
// directly: it reads and writes the engine's own jar of the view's profile,
// the one the page's requests and `document.cookie` use.
#include <gtest/gtest.h>

#include "support/engine_view.h"
#include "support/pump.h"
#include "support/reply_server.h"

#include <map>
#include <memory>

namespace
{

// Gives the same answer to each request, whatever its path. One load puts two cookies in the jar
// by different routes: fromServer through the Set-Cookie header, marked HttpOnly, and fromPage
// through the page's script. The test depends on those names, values and the HttpOnly mark.
zt::HttpResponse Site(const zt::HttpRequest&)
{
    zt::HttpResponse r;
    r.status = 200;
    r.headers = {{"Content-Type", "text/html; charset=utf-8"},
                 {"Cache-Control", "no-store"},
                 {"Set-Cookie", "fromServer=2; Path=/; HttpOnly"}};
    r.body = "<title>cookies</title><script>document.cookie = 'fromPage=1; path=/';</script>";
    return r;
}

// A plain copy of the cookie fields the test checks, so the results outlive the COM list they were
// read from.
struct Seen
{
    std::string value;
    bool httpOnly = false;
    std::string domain;
};

// The manager is reached through ICoreWebView2_2, so the view is asked for that interface first.
// If the query fails, the returned pointer is null, which is why callers assert on it before use.
app::Ptr<ICoreWebView2CookieManager> ManagerOf(zt::EngineView& page)
{
    app::Ptr<ICoreWebView2_2> view2;
    app::Ptr<ICoreWebView2CookieManager> manager;
    if (SUCCEEDED(page.view->QueryInterface(IID_PPV_ARGS(view2.put()))))
        view2->get_CookieManager(manager.put());
    return manager;
}

// The cookies GetCookies answers for `uri`, by name. A call that fails, or
// answers without a list, is a test failure, never an empty jar.
std::map<std::string, Seen> Cookies(ICoreWebView2CookieManager* manager, const std::string& uri)
{
    // The handler fills these two locals by reference, so the function pumps messages until it has
    // run and only then returns the map.
    bool called = false;
    std::map<std::string, Seen> out;
    const HRESULT asked =
        manager->GetCookies(zt::WideOf(uri).c_str(), app::Handler<ICoreWebView2GetCookiesCompletedHandler>(
                                                         [&](HRESULT hr, ICoreWebView2CookieList* list)
                                                         {
                                                             // Set before the checks, so that a failed answer
                                                             // also ends the wait below and is reported as
                                                             // itself, not as a timeout as well.
                                                             called = true;
                                                             UINT n = 0;
                                                             // The order matters: the list is tested for null
                                                             // before get_Count is called on it.
                                                             if (FAILED(hr) || !list || FAILED(list->get_Count(&n)))
                                                             {
                                                                 ADD_FAILURE() << "GetCookies for " << uri
                                                                               << " gave no list: 0x" << std::hex << hr;
                                                                 return S_OK;
                                                             }
                                                             for (UINT i = 0; i < n; ++i)
                                                             {
                                                                 app::Ptr<ICoreWebView2Cookie> c;
                                                                 list->GetValueAtIndex(i, c.put());
                                                                 // One pointer serves three getters in turn. Each
                                                                 // hands over a string the caller must release, so it
                                                                 // is copied by Narrow and freed before the next
                                                                 // getter overwrites the pointer.
                                                                 LPWSTR text = nullptr;
                                                                 Seen s;
                                                                 c->get_Name(&text);
                                                                 const std::string name = zt::Narrow(text);
                                                                 CoTaskMemFree(text);
                                                                 c->get_Value(&text);
                                                                 s.value = zt::Narrow(text);
                                                                 CoTaskMemFree(text);
                                                                 c->get_Domain(&text);
                                                                 s.domain = zt::Narrow(text);
                                                                 CoTaskMemFree(text);
                                                                 BOOL httpOnly = FALSE;
                                                                 c->get_IsHttpOnly(&httpOnly);
                                                                 s.httpOnly = httpOnly;
                                                                 // The name alone is the key: of two cookies with one
                                                                 // name but different domains or paths, the later in
                                                                 // the list replaces the earlier.
                                                                 out[name] = s;
                                                             }
                                                             return S_OK;
                                                         }));
    EXPECT_EQ(asked, S_OK) << "GetCookies for " << uri;
    // When the call itself was refused, the short circuit skips the wait for a handler.
    EXPECT_TRUE(SUCCEEDED(asked) && zt::PumpUntil([&] { return called; })) << "GetCookies answered";
    return out;
}

TEST(EngineCookies, ManagerReadsAndWritesThePagesOwnJar)
{
    ASSERT_TRUE(zt::EngineMode()) << "ZELT_WEBVIEW2_ENGINE is not set: run under platform/webview2/engine/engine.py";
    zt::ReplyServer server(Site);
    zt::EngineEnvironment env("cookies");
    ASSERT_EQ(env.created(), S_OK);
    zt::EngineView page(env);
    ASSERT_TRUE(page);
    // The host has to agree with the domain given to CreateCookie below, or the page would not see
    // the program's cookie.
    const std::string url = "http://site.test:" + std::to_string(server.port()) + "/";
    ASSERT_TRUE(page.Navigate(url).ok);
    auto manager = ManagerOf(page);
    ASSERT_TRUE(manager);

    auto jar = Cookies(manager.get(), url);
    // Presence is asserted before the lookups, since operator[] on a map would insert an empty
    // entry for a missing name.
    ASSERT_EQ(jar.count("fromPage"), 1u) << "the page's document.cookie is in the manager's jar";
    EXPECT_EQ(jar["fromPage"].value, "1");
    EXPECT_EQ(jar["fromPage"].domain, "site.test");
    ASSERT_EQ(jar.count("fromServer"), 1u) << "the server's Set-Cookie is too";
    EXPECT_TRUE(jar["fromServer"].httpOnly);

    app::Ptr<ICoreWebView2Cookie> added;
    // CreateCookie only builds the object; the jar changes with AddOrUpdateCookie.
    ASSERT_EQ(manager->CreateCookie(L"fromProgram", L"3", L"site.test", L"/", added.put()), S_OK);
    ASSERT_EQ(manager->AddOrUpdateCookie(added.get()), S_OK);
    // A missing cookie would give an empty value here and fail the comparison with "3".
    EXPECT_EQ(Cookies(manager.get(), url)["fromProgram"].value, "3");
    const std::string seen = page.Script("document.cookie");
    EXPECT_NE(seen.find("fromProgram=3"), std::string::npos) << "the page sees the program's cookie: " << seen;
    EXPECT_EQ(seen.find("fromServer"), std::string::npos) << "an HttpOnly cookie stays out of scripts: " << seen;

    ASSERT_EQ(manager->DeleteCookies(L"fromPage", zt::WideOf(url).c_str()), S_OK);
    // The map is a copy from the time of the call, so the jar has to be read again after each
    // change.
    jar = Cookies(manager.get(), url);
    EXPECT_EQ(jar.count("fromPage"), 0u) << "deleted by name and address";
    EXPECT_EQ(jar.count("fromProgram"), 1u) << "only that one";
    EXPECT_EQ(page.Script("document.cookie.includes('fromPage')"), "false");

    // Runs while the first jar still holds fromServer and fromProgram. After DeleteAllCookies an
    // empty answer would no longer show that the profiles are separate.
    zt::EngineEnvironment otherEnv("cookies-other");
    zt::EngineView other(otherEnv);
    ASSERT_TRUE(other);
    auto otherManager = ManagerOf(other);
    ASSERT_TRUE(otherManager);
    EXPECT_TRUE(Cookies(otherManager.get(), url).empty()) << "another profile has a jar of its own";

    ASSERT_EQ(manager->DeleteAllCookies(), S_OK);
    EXPECT_TRUE(Cookies(manager.get(), "").empty()) << "every cookie of the jar is gone";
}

} // namespace
