// Where "file.fetch" takes its cookies from: the active tab of the calling
// window, or, for a private tab or no tab, the default profile through a
// hidden view that is closed when the request is answered.
#include "support/reply_server.h"

#include "files/fetchrules.h"
#include "files/tabcookie.h"
#include "support/bridge.h"
#include "support/pump.h"
#include "support/tabworld.h"

#include "core/com.h"
#include "tabs/tabs.h"

#include <WebView2.h>
#include <WebView2Control.h>

namespace
{

using app::json;

class FetchCookies : public zt::BrowserTest
{
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        zt::InitModule("skills");
        // The test server listens on loopback, which the resolution and peer checks refuse. Naming
        // its host a platform domain lets the fetch reach it, and this spelling of the address
        // also gets past the URL rules.
        app::SetPlatformDomains({L"0x7f.1"});
    }
    // The domain list outlives the fixture, so it is put back before the base class tears down.
    void TearDown() override
    {
        app::ResetPlatformDomains();
        BrowserTest::TearDown();
    }

    // A request without a reply gives a null json after 20 seconds. Reading "ok" as a bool from it
    // then fails the test.
    json Fetch(const std::string& url)
    {
        const auto reply = zt::Request(win_, "file.fetch", {{"url", url}}, std::chrono::seconds(20));
        return reply ? *reply : json();
    }
};

TEST_F(FetchCookies, ActiveTabsCookiesOrTheDefaultProfiles)
{
    zt::ReplyServer server([](const zt::HttpRequest&) { return zt::HttpResponse{200, {}, "ok"}; });
    const std::string url = "http://0x7f.1:" + std::to_string(server.port()) + "/file";

    wv2::Control control;
    // The list still holds views that are closed, as the last checks show, so a hidden view stays
    // in the count after its request is over.
    const auto viewCount = [&] {
        const json views = control.Call({{"op", "views"}})["views"];
        return views.size();
    };
    const std::string normal = zt::CreateTab(win_, {{"url", "https://example.com/"}});
    ASSERT_FALSE(normal.empty());
    // The cookie is set for the fetched host and not for the page the tab shows. Both tabs use the
    // name "k", so the value alone tells which store a request used.
    ASSERT_TRUE(zt::SetTabCookie(normal, "k", "shared", "0x7f.1"));
    ASSERT_EQ(Error("tab.activate", {{"tabId", normal}}), "");
    const size_t withTabs = viewCount();
    ASSERT_TRUE(Fetch(url)["ok"].get<bool>());
    EXPECT_EQ(viewCount(), withTabs) << "the active tab's own cookie manager, no hidden view";

    const std::string secret = zt::CreateTab(win_, {{"url", "https://example.com/"}, {"private", true}});
    ASSERT_FALSE(secret.empty());
    ASSERT_TRUE(zt::SetTabCookie(secret, "k", "private", "0x7f.1"));
    ASSERT_EQ(Error("tab.activate", {{"tabId", secret}}), "");
    // Without this check a failed switch would leave the normal tab active, and the private case
    // would pass for the wrong reason.
    ASSERT_EQ(app::ActiveTab(win_), secret);
    const size_t viewsBefore = viewCount();
    ASSERT_TRUE(Fetch(url)["ok"].get<bool>());
    control.Idle();

    const auto seen = server.seen();
    // The server records requests in order of arrival: first the normal tab's fetch, then the
    // private one's. The size is asserted first because both entries are indexed below.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].headers.at("cookie"), "k=shared") << "the active tab's cookies";
    EXPECT_EQ(seen[1].headers.at("cookie"), "k=shared") << "a private tab's cookies are never sent";
    const json views = control.Call({{"op", "views"}})["views"];
    // Views are appended, so the extra one is the last entry, which the next two checks read.
    ASSERT_EQ(views.size(), viewsBefore + 1) << "one hidden view for the private case";
    EXPECT_TRUE(views.back()["closed"].get<bool>()) << "closed when the request was answered";
    EXPECT_FALSE(views.back()["visible"].get<bool>());
}

}  // namespace
