// Clearing browsing data on real pages: "browsing.clear" with "cookies"
// removes the cookies and site storage that real pages set in the engine,
// for every site of the shared profile, and the pages see them gone; with
// "cache" it empties the HTTP cache and leaves the cookies alone.
#include "support/engineworld.h"

#include "support/bridge.h"
#include "support/pump.h"

#include <gtest/gtest.h>

namespace
{

using app::json;

class EngineClearing : public zt::EngineTabTest
{
  protected:
    // The cookie header of the newest request for `path` ("" for none).
    std::string CookieSent(const std::string& path)
    {
        const auto seen = site_.Seen(path);
        if (seen.empty())
            return "<no request>";
        const auto it = seen.back().headers.find("cookie");
        return it == seen.back().headers.end() ? "" : it->second;
    }

    zt::Site site_{{
        {"/set",
         [](const zt::HttpRequest&)
         {
             zt::HttpResponse r = zt::Html("<title>set</title><script>document.cookie = 'page=1; path=/; max-age=3600';"
                                           "localStorage.setItem('k', 'v');</script>");
             r.headers.push_back({"Set-Cookie", "srv=2; Path=/; Max-Age=3600; HttpOnly"});
             return r;
         }},
        {"/look", [](const zt::HttpRequest&) { return zt::Html("<title>look</title>"); }},
        {"/cached",
         [](const zt::HttpRequest&)
         {
             zt::HttpResponse r = zt::Html("kept");
             r.headers = {{"Content-Type", "text/plain"}, {"Cache-Control", "max-age=3600"}};
             return r;
         }},
    }};
};

TEST_F(EngineClearing, CookiesAndStorageRealPagesSetAreGoneAndThePageSeesIt)
{
    Open(site_.Url("/set", "other.test"));
    Open(site_.Url("/set"));
    ASSERT_EQ(Page("document.cookie"), "\"page=1\"") << "the HttpOnly cookie stays out of the page's sight";
    ASSERT_EQ(Page("localStorage.getItem('k')"), "\"v\"");
    Open(site_.Url("/look"));
    ASSERT_EQ(zt::CookieNames(CookieSent("/look")), (std::set<std::string>{"page=1", "srv=2"}));

    ASSERT_TRUE(Ok("browsing.clear", {{"kind", "cookies"}}).is_object());
    // The page that is still open sees them gone.
    EXPECT_EQ(Page("document.cookie"), "\"\"");
    EXPECT_EQ(Page("localStorage.getItem('k')"), "null");
    // Its next request carries none, and the other site's are gone as well.
    Open(site_.Url("/look?again"));
    EXPECT_EQ(CookieSent("/look"), "");
    Open(site_.Url("/look?other", "other.test"));
    EXPECT_EQ(CookieSent("/look"), "");
    EXPECT_EQ(Page("localStorage.getItem('k')"), "null");
}

TEST_F(EngineClearing, TheCacheKindEmptiesTheCacheAndKeepsCookies)
{
    Open(site_.Url("/set"));
    const std::string fetchText = "fetch('/cached').then(r => r.text())";
    const auto fetched = [&]
    {
        Page("window.got = undefined; " + fetchText + ".then(t => window.got = t)");
        return zt::PumpUntil([&] { return Page("window.got") == "\"kept\""; });
    };
    ASSERT_TRUE(fetched());
    ASSERT_TRUE(fetched());
    ASSERT_EQ(site_.Seen("/cached").size(), 1u) << "the second came from the cache";

    ASSERT_TRUE(Ok("browsing.clear", {{"kind", "cache"}}).is_object());
    ASSERT_TRUE(fetched());
    EXPECT_EQ(site_.Seen("/cached").size(), 2u) << "the cache was emptied";
    EXPECT_EQ(Page("document.cookie"), "\"page=1\"");
    EXPECT_EQ(Page("localStorage.getItem('k')"), "\"v\"");
}

} // namespace
