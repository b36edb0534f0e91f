/*
 * Checks that requests to listed domains are answered with a 403, and how navigations, allowed
 * sites and the on/off switch change that. The suite writes its block list and settings before the
 * first tab exists. Tests then act on the fixture's tab: Open navigates it, Load makes the runtime
 * raise a page request, and Blocked reduces the outcome to yes or no. The switch and the allow
 * list outlive a single test, so SetUp turns blocking on again and tests that add an allowed site
 * take it out.
 */
#include "tabfeatures/features.h"

#include "support/pump.h"
#include "support/tabworld.h"
#include "support/ui.h"

#include <WebView2Control.h>
#include <gtest/gtest.h>

#include <fstream>

namespace
{

using app::json;

constexpr int kDocument = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
constexpr int kScript = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT;

void WriteFile(const std::filesystem::path& file, const std::string& text)
{
    // The folder must exist first, as ofstream does not create it. The unnamed stream below is
    // closed at the end of its statement, so the file can be read once the function returns.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// This process's own block list and settings, in place before its first tab
// is made: both are read once per process.
class Blocker : public zt::OneTabTest
{
  protected:
    static void SetUpTestSuite()
    {
        zt::EnsureUiThread();
        app::g_exeDir = zt::FreshDir("blocker-exe");
        // Of the four entries two count: "Ads.Example." becomes ads.example and tracker.test
        // stays, while "x_y.example" and "ab" are dropped. The filter test below relies on exactly
        // two domains.
        WriteFile(app::g_exeDir / "ui" / "blocklist.json",
                  R"({"domains":["Ads.Example.","tracker.test","x_y.example","ab"]})");
        // The number 7 is there to be skipped and the capitals to be lowered; the settings saved
        // later hold just the preset.example origin.
        WriteFile(app::tb::NativePath("blocker"), R"({"allow":["HTTPS://Preset.Example",7],"on":true})");
        OneTabTest::SetUpTestSuite();
    }

    void SetUp() override
    {
        OneTabTest::SetUp();
        // Set directly because an earlier test may have switched blocking off, and the settings
        // file is not read again.
        app::tb::g_blockerOn = true;
        Open("https://news.example/");
        events_->events.clear();
    }

    app::tb::Tab* tab() { return app::tb::FindTab(id_); }
    void Open(const std::string& url)
    {
        ASSERT_EQ(Error("tab.navigate", {{"tabId", id_}, {"url", url}}), "");
        ASSERT_TRUE(zt::PumpUntil([&] { return tab()->loaded; }));
    }
    // A request the page makes; the runtime's record of it.
    json Load(const std::string& uri, int context = kScript)
    {
        const json r = control_.Call({{"op", "request"},
                                      {"view", view_},
                                      {"uri", uri},
                                      {"context", context},
                                      {"source", COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT}})["result"];
        // A response already in the first reply is returned as it is; otherwise the same request
        // is looked up again by its "fired" number once the runtime is idle.
        if (r.contains("response"))
            return r;
        // The runtime takes a handler's response on a later turn.
        control_.Idle();
        return control_.Call({{"op", "fired"}, {"fired", r["fired"]}})["result"];
    }
    bool Blocked(const std::string& uri, int context = kScript)
    {
        const json r = Load(uri, context);
        // A request that was let through may have no response object, so that is tested before the
        // status is read.
        return r["response"].is_object() && r["response"]["status"] == 403;
    }
};

TEST_F(Blocker, ListedDomainsAndTheirSubdomainsGetA403InEveryForm)
{
    const json r = Load("https://ads.example/pixel.gif");
    ASSERT_TRUE(r["response"].is_object()) << r.dump();
    EXPECT_EQ(r["response"]["status"], 403);
    EXPECT_EQ(r["response"]["reason"], "Blocked");
    EXPECT_NE(r["response"]["headers"].dump().find("text/plain"), std::string::npos) << r.dump();

    const struct
    {
        const char* uri;
        bool blocked;
    } cases[] = {
        {"https://sub.ads.example/x.js", true},
        {"https://ADS.EXAMPLE/x.js", true},
        {"https://ads.example./x.js", true},
        {"https://ads.example:8443/x.js", true},
        {"https://ads.example.:8443/x.js", true},
        {"https://a.b.ads.example../x.js", true},
        {"http://tracker.test/", true},
        {"wss://tracker.test/socket", true},
        {"https://badads.example/x.js", false},
        {"https://ads.example.org/x.js", false},
        {"https://x_y.example/", false},
        {"https://ab/", false},
        {"https://news.example/own.js", false},
        {"https://u@ads.example/", true},
        {"https://u:p@ads.example:8443/", true},
        {"https://u@ads.example./x.js", true},
        {"https://u:p@sub.ads.example/", true},
        {"https://u@badads.example/", false},
        {"https://ads.example@news.example/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Blocked(c.uri), c.blocked) << c.uri;
    EXPECT_TRUE(Blocked("https://u@ads.example/", kDocument)) << "a frame's document with user information";
}

TEST_F(Blocker, EveryListedDomainHasItsFiltersForAllRequestSources)
{
    const json filters = control_.Call({{"op", "view"}, {"view", view_}})["filters"];
    // Two domains with nine filters each make 18, so index 9 is the first filter of the second
    // domain.
    ASSERT_EQ(filters.size(), 18u) << filters.dump();
    EXPECT_EQ(filters[0]["uri"], "*://ads.example/*");
    EXPECT_EQ(filters[9]["uri"], "*://tracker.test/*");
    for (const auto& f : filters)
    {
        EXPECT_EQ(f["context"], COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        EXPECT_EQ(f["sources"], COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
    }
    // A runtime without request source kinds gets the plain filters.
    control_.Call({{"op", "switch"}, {"interface", "ICoreWebView2_22"}, {"on", false}});
    // Made while the interface is off. The switch is restored before the checks, so a failing one
    // does not leave it off for later tests.
    const std::string older = zt::CreateTab(win_);
    control_.Call({{"op", "switch"}, {"interface", "ICoreWebView2_22"}, {"on", true}});
    const json plain =
        control_.Call({{"op", "view"}, {"view", control_.ViewOf(app::tb::FindTab(older)->host)}})["filters"];
    ASSERT_EQ(plain.size(), 18u);
    EXPECT_EQ(plain[0]["sources"], COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT);
}

TEST_F(Blocker, TheTabsOwnNavigationToAListedSiteLoadsButItsRequestsDoNot)
{
    Open("https://ads.example/landing");
    EXPECT_EQ(app::TabUrl(id_), "https://ads.example/landing") << "the page itself loaded";
    // Holding the view keeps the navigation unfinished, so pendingUrl still names it when the
    // requests below are made.
    control_.Call({{"op", "hold"}, {"view", view_}, {"on", true}});
    ASSERT_EQ(Error("tab.navigate", {{"tabId", id_}, {"url", "https://tracker.test/next"}}), "");
    ASSERT_TRUE(zt::PumpUntil([&] { return tab()->pendingUrl == "https://tracker.test/next"; }));
    // The exemption needs both the pending address and the document context: the same address as a
    // script is blocked, and so is another document on the same host.
    EXPECT_FALSE(Blocked("https://tracker.test/next", kDocument)) << "the navigation in progress";
    EXPECT_TRUE(Blocked("https://tracker.test/next", kScript));
    EXPECT_TRUE(Blocked("https://tracker.test/other", kDocument)) << "a frame of a listed domain";
    control_.Call({{"op", "hold"}, {"view", view_}, {"on", false}});
}

TEST_F(Blocker, AllowedSitesAndTheSwitchApplyToTheNextRequest)
{
    EXPECT_TRUE(app::tb::g_blockerAllow.count("https://preset.example")) << "read once, in lower case";
    ASSERT_EQ(Error("blocker.allowSite", {{"origin", "https://NEWS.example"}}), "");
    EXPECT_FALSE(Blocked("https://ads.example/x.js")) << "the page's origin is allowed";
    Open("https://other.example/");
    EXPECT_TRUE(Blocked("https://ads.example/x.js")) << "another origin in the same tab";
    // Removes the entry added as "NEWS.example", which works because letter case does not count.
    // Removing an origin that was not listed succeeds too.
    ASSERT_EQ(Error("blocker.allowSite", {{"origin", "https://news.example"}, {"allow", false}}), "");
    ASSERT_EQ(Error("blocker.allowSite", {{"origin", "https://never.example"}, {"allow", false}}), "");
    // An origin that cannot be canonicalised fails with the canonicaliser's
    // own text and changes nothing.
    std::string before;
    // File and memory are both noted first, since a rejected origin must leave each unchanged.
    ASSERT_TRUE(app::ReadAll(app::tb::NativePath("blocker"), before));
    const auto allowed = app::tb::g_blockerAllow;
    for (const auto& [origin, text] : {std::pair{"not an origin", "origin 형식 오류"},
                                       std::pair{"https://x.example/", "origin 끝에 / 를 넣지 않습니다"}})
        EXPECT_EQ(Error("blocker.allowSite", {{"origin", origin}}), text) << origin;
    std::string after;
    ASSERT_TRUE(app::ReadAll(app::tb::NativePath("blocker"), after));
    EXPECT_EQ(after, before);
    EXPECT_EQ(app::tb::g_blockerAllow, allowed);
    EXPECT_EQ(Error("blocker.allowSite", {{"origin", "https://x.example"}, {"allow", 1}}), "allow 형식 오류");

    ASSERT_EQ(Error("blocker.set", {{"on", false}}), "");
    EXPECT_FALSE(Blocked("https://ads.example/x.js"));
    std::string text;
    ASSERT_TRUE(app::ReadAll(app::tb::NativePath("blocker"), text));
    // The exact text shows three things: 7 was dropped, the preset origin was lowered, and
    // news.example is gone.
    EXPECT_EQ(text, R"({"allow":["https://preset.example"],"on":false})");
    ASSERT_EQ(Error("blocker.set", json::object()), "");
    EXPECT_TRUE(app::tb::g_blockerOn) << "on by default";
    EXPECT_TRUE(Blocked("https://ads.example/x.js"));

    // A page that is not http(s) has no origin, which is never allowed.
    ASSERT_EQ(Error("tab.navigate", {{"tabId", id_}, {"url", "about:blank"}}), "");
    ASSERT_TRUE(zt::PumpUntil([&] { return tab()->loaded; }));
    EXPECT_TRUE(Blocked("https://ads.example/x.js"));
}

TEST_F(Blocker, BlockedRequestsAreCountedInTheTabsStateUntilTheNextDocument)
{
    // Lets a state event still due from SetUp's navigation go out, so it is not among those
    // recorded after the clear.
    zt::PumpFor(std::chrono::milliseconds(120));
    events_->events.clear();
    ASSERT_TRUE(Blocked("https://ads.example/1"));
    ASSERT_TRUE(Blocked("https://ads.example/2"));
    EXPECT_FALSE(Blocked("https://fine.example/3"));
    EXPECT_EQ(tab()->blockedCount, 2);
    ASSERT_TRUE(zt::PumpUntil(
        [&]
        {
            // Two blocks may be reported in one event or in several, so the last one is compared.
            const auto states = Events("tab.state");
            return !states.empty() && states.back()["blocked"] == 2;
        }));
    Open("https://news.example/again");
    EXPECT_EQ(tab()->blockedCount, 0);

    // A background tab counts too, but sends no state.
    tab()->background = true;
    zt::PumpFor(std::chrono::milliseconds(120));
    events_->events.clear();
    ASSERT_TRUE(Blocked("https://ads.example/4"));
    zt::PumpFor(std::chrono::milliseconds(150));
    // One, not three: the navigation above reset the earlier two.
    EXPECT_EQ(tab()->blockedCount, 1);
    EXPECT_TRUE(Events("tab.state").empty());
    tab()->background = false;

    // Without a response object nothing is blocked or counted.
    control_.Call({{"op", "fail"}, {"call", "CreateWebResourceResponse"}, {"times", 1}});
    EXPECT_FALSE(Blocked("https://ads.example/5"));
    EXPECT_EQ(tab()->blockedCount, 1);
}

TEST_F(Blocker, ASettingThatCannotBeSavedSaysSoAndHoldsForTheRun)
{
    const auto root = app::g_root;
    const auto blocked = zt::FreshDir("unwritable");
    // An ordinary file named "store" takes the folder's place, so the folder cannot be created and
    // saving fails.
    WriteFile(blocked / "store", "a file where the folder should be");
    app::g_root = blocked;
    const std::string off = Error("blocker.set", {{"on", false}});
    const std::string allow = Error("blocker.allowSite", {{"origin", "https://kept.example"}});
    // Restored before the checks, so that everything after the two failing calls uses the normal
    // root again.
    app::g_root = root;
    EXPECT_EQ(off, "차단 설정을 저장하지 못했습니다");
    EXPECT_EQ(allow, "차단 설정을 저장하지 못했습니다");
    EXPECT_FALSE(app::tb::g_blockerOn) << "the change stands in memory";
    EXPECT_TRUE(app::tb::g_blockerAllow.count("https://kept.example"));
    EXPECT_FALSE(Blocked("https://ads.example/x.js"));
    // Takes the site out again and saves under the normal root. The allow-list test expects a file
    // naming just the preset origin, whatever order the tests run in.
    ASSERT_EQ(Error("blocker.allowSite", {{"origin", "https://kept.example"}, {"allow", false}}), "");
}

} // namespace
