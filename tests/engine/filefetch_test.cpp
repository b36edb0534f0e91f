// The cookie-bearing fetch on real pages: the cookies a real page and its
// server set in the engine travel with "file.fetch" from the tab's window
// to that site's server, and cookies of other sites, or of other paths, do
// not.
#include "support/engineworld.h"

#include "files/fetchrules.h"
#include "support/bridge.h"
#include "support/pump.h"

#include <gtest/gtest.h>

namespace
{

using app::json;

// "0x7f.1" is a name to the fetch's address rules (exempt as a platform
// domain here) and the loopback address to the engine and to WinHTTP alike.
constexpr char kHost[] = "0x7f.1";

class EngineFileFetch : public zt::EngineTabTest
{
  protected:
    void SetUp() override
    {
        EngineTabTest::SetUp();
        zt::InitModule("skills");
        app::SetPlatformDomains({app::W(kHost)});
    }
    void TearDown() override
    {
        app::ResetPlatformDomains();
        EngineTabTest::TearDown();
    }

    zt::Site site_{{
        {"/set",
         [](const zt::HttpRequest&)
         {
             zt::HttpResponse r = zt::Html("<title>set</title><script>document.cookie = 'page=1; path=/';"
                                           "document.cookie = 'elsewhere=3; path=/other';</script>");
             r.headers.push_back({"Set-Cookie", "srv=2; Path=/; HttpOnly"});
             return r;
         }},
        {"/file", [](const zt::HttpRequest&) { return zt::Html("file body"); }},
    }};
};

TEST_F(EngineFileFetch, CookiesARealPageSetTravelToTheirOwnSiteOnly)
{
    // Another site's cookies, set by its own page in the same profile.
    Open(site_.Url("/set", "other.test"));
    // The engine shows the address in its canonical form.
    const std::size_t from = States().size();
    ASSERT_EQ(Error("tab.navigate", {{"tabId", id_}, {"url", site_.Url("/set", kHost)}}), "");
    ASSERT_TRUE(Loaded(site_.Url("/set", "127.0.0.1"), from)) << json(States()).dump();
    ASSERT_EQ(Page("document.cookie"), "\"page=1\"");

    const json result = Ok("file.fetch", {{"url", site_.Url("/file", kHost)}});
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["size"], 9);
    const auto seen = site_.Seen("/file");
    ASSERT_EQ(seen.size(), 1u);
    const auto cookie = seen[0].headers.find("cookie");
    ASSERT_NE(cookie, seen[0].headers.end()) << "the page's cookies went along";
    EXPECT_EQ(zt::CookieNames(cookie->second), (std::set<std::string>{"page=1", "srv=2"}))
        << "the site's own cookies, the HttpOnly one too, and none of another path or another site";
}

} // namespace
