// The domain blocker on real pages: what a page of an ordinary site loads
// from listed domains and their subdomains (images, a script, a frame, a
// fetch), with ports and trailing dots, is answered 403 "Blocked" before it
// reaches a server, the tab's count says how many, and an allowed site or
// the switch turned off loads everything.
#include "support/engineworld.h"

#include "support/bridge.h"
#include "support/pump.h"
#include "support/ui.h"
#include "tabfeatures/features.h"
#include "tabs/tabs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace
{

using app::json;

// A 1 by 1 GIF.
const std::string kPixel("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                         "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                         43);

zt::HttpResponse Typed(const std::string& type, const std::string& body)
{
    zt::HttpResponse r = zt::Html(body);
    r.headers = {{"Content-Type", type}, {"Cache-Control", "no-store"}, {"Access-Control-Allow-Origin", "*"}};
    return r;
}

class EngineBlocker : public zt::EngineTabTest
{
  protected:
    static void SetUpTestSuite()
    {
        // This process's own block list, in place before its first tab: it
        // is read once per process.
        app::g_exeDir = zt::FreshDir("engine-blocker-exe");
        std::filesystem::create_directories(app::g_exeDir / "ui");
        std::ofstream(app::g_exeDir / "ui" / "blocklist.json", std::ios::binary)
            << R"({"domains":["ads.test","Tracker.Test.","frames.test","api.test","xn--h50bo5s.test"]})";
        EngineTabTest::SetUpTestSuite();
    }

    void SetUp() override
    {
        EngineTabTest::SetUp();
        // What the page's own DevTools see of each response it gets.
        bool enabled = false;
        app::Cdp(id_, "Network.enable", json::object(), [&](const json&, const std::string&) { enabled = true; });
        ASSERT_TRUE(zt::PumpUntil([&] { return enabled; }));
        app::OnCdpEvent(id_, "Network.responseReceived",
                        [this](const json& e)
                        {
                            const json& r = e["response"];
                            responses_.push_back({r.value("url", ""), r.value("status", 0), r.value("statusText", "")});
                        });
    }

    // The page: every kind of request, to listed names in their odd forms,
    // to a name that only ends like a listed one, and to its own site.
    std::string PageOf(const std::string& host) { return site_.Url("/page", host); }
    std::string Blockable() const
    {
        return "<img id=plain src='" + site_.Url("/b/plain.gif", "ads.test") + "'>" + "<img id=deep src='" +
               site_.Url("/b/deep.gif", "cdn.eu.ads.test.") + "'>" + "<script src='" +
               site_.Url("/b/s.js", "TRACKER.test") + "' onerror='window.scriptFailed = true'></script>" +
               "<iframe id=f src='" + site_.Url("/b/frame", "www.frames.test") + "'></iframe>" + "<img id=near src='" +
               site_.Url("/n/near.gif", "notads.test") + "'>" + "<img id=own src='/n/own.gif'>" +
               "<script>window.fetched = fetch('" + site_.Url("/b/data", "api.test") +
               "').then(r => String(r.status), e => 'failed').then(t => window.fetchResult = t);</script>";
    }
    // What the page shows of each resource once it has settled: the window's
    // load (its images, script and frame) done, each image loaded or broken,
    // and the fetch answered. An image still loading has no width either.
    json Outcome()
    {
        EXPECT_TRUE(PageShows("document.readyState === 'complete' && [plain, deep, near, own].every(i => i.complete) "
                              "&& window.fetchResult !== undefined"))
            << "the page settled";
        return PageValue("({plain: plain.naturalWidth, deep: deep.naturalWidth, near: near.naturalWidth, own: "
                         "own.naturalWidth, script: window.scriptRan === true ? 'ran' : window.scriptFailed ? "
                         "'failed' : 'none', fetch: window.fetchResult})");
    }
    // The responses the page got for addresses under `prefix` of the path.
    std::vector<std::tuple<std::string, int, std::string>> Responses(const std::string& part) const
    {
        std::vector<std::tuple<std::string, int, std::string>> out;
        for (const auto& r : responses_)
            if (std::get<0>(r).find(part) != std::string::npos)
                out.push_back(r);
        return out;
    }
    int BlockedCount()
    {
        const auto states = States();
        return states.empty() ? -1 : states.back().value("blocked", -1);
    }
    std::size_t ServerSaw(const std::string& prefix)
    {
        std::size_t n = 0;
        for (const char* path : {"/plain.gif", "/deep.gif", "/s.js", "/frame", "/data"})
            n += site_.Seen(prefix + path).size();
        return n;
    }

    std::vector<std::tuple<std::string, int, std::string>> responses_;
    zt::Site site_{{
        {"/page", [this](const zt::HttpRequest&) { return zt::Html("<title>page</title>" + Blockable()); }},
        {"/own",
         [](const zt::HttpRequest&)
         {
             return zt::Html("<title>own</title><link rel=icon href='data:,'><script>fetch('/b/data').then(r => "
                             "window.fetchResult = r.status + "
                             "' ' + r.statusText);</script>");
         }},
        {"/", [](const zt::HttpRequest&) { return zt::Html("<title>root</title>"); }},
        {"/b/plain.gif", [](const zt::HttpRequest&) { return Typed("image/gif", kPixel); }},
        {"/b/deep.gif", [](const zt::HttpRequest&) { return Typed("image/gif", kPixel); }},
        {"/n/near.gif", [](const zt::HttpRequest&) { return Typed("image/gif", kPixel); }},
        {"/n/own.gif", [](const zt::HttpRequest&) { return Typed("image/gif", kPixel); }},
        {"/b/s.js", [](const zt::HttpRequest&) { return Typed("text/javascript", "window.scriptRan = true;"); }},
        {"/b/frame", [](const zt::HttpRequest&) { return zt::Html("<title>frame</title>"); }},
        {"/b/data", [](const zt::HttpRequest&) { return Typed("text/plain", "data"); }},
    }};
};

TEST_F(EngineBlocker, ListedDomainsAndSubdomainsAreAnswered403AndCounted)
{
    Open(PageOf("site.test"));
    const json seen = Outcome();
    EXPECT_EQ(seen["plain"], 0) << seen.dump();
    EXPECT_EQ(seen["deep"], 0) << "a subdomain with a trailing dot: " << seen.dump();
    EXPECT_EQ(seen["script"], "failed") << seen.dump();
    EXPECT_EQ(seen["fetch"], "failed") << "a 403 without CORS headers, as the page's fetch sees it: " << seen.dump();
    EXPECT_EQ(seen["near"], 1) << "a name that only ends like a listed one loads: " << seen.dump();
    EXPECT_EQ(seen["own"], 1) << seen.dump();
    EXPECT_EQ(ServerSaw("/b"), 0u) << "no blocked request reached a server";
    EXPECT_EQ(site_.Seen("/n/near.gif").size(), 1u);

    // Each blocked element load reached the page as the blocker's own
    // answer (the fetch's answer, refused by the page's CORS check, is read
    // by a page of the listed site below).
    for (const char* part : {"/b/plain.gif", "/b/deep.gif", "/b/s.js", "/b/frame"})
    {
        const auto got = Responses(part);
        ASSERT_EQ(got.size(), 1u) << part;
        EXPECT_EQ(std::get<1>(got[0]), 403) << part;
        EXPECT_EQ(std::get<2>(got[0]), "Blocked") << part;
    }
    const auto state = StateWhere([](const json& s) { return s.value("blocked", 0) == 5; });
    ASSERT_TRUE(state) << "the count of the five blocked requests reached the UI: " << json(States()).dump();
    zt::PumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(BlockedCount(), 5) << json(States()).dump();
    EXPECT_EQ(app::tb::FindTab(id_)->blockedCount, 5);

    // A page of a listed site opens, but its own requests to it are blocked,
    // and the page reads the blocker's answer.
    Open(site_.Url("/own", "ads.test"));
    ASSERT_TRUE(zt::PumpUntil([&] { return Page("window.fetchResult !== undefined") == "true"; }));
    EXPECT_EQ(Page("window.fetchResult"), "\"403 Blocked\"");
    EXPECT_EQ(site_.Seen("/own").size(), 1u);
    EXPECT_TRUE(StateWhere(
        [](const json& s)
        { return s["url"].get<std::string>().find("/own") != std::string::npos && s.value("blocked", 0) == 1; }))
        << "the count started again with the new document: " << json(States()).dump();
}

TEST_F(EngineBlocker, AnAllowedSiteAndTheSwitchTurnedOffLoadEverything)
{
    const std::string origin = site_.Url("");
    ASSERT_EQ(Error("blocker.allowSite", {{"origin", origin}}), "");
    Open(PageOf("site.test"));
    json seen = Outcome();
    EXPECT_EQ(seen, json({{"plain", 1}, {"deep", 1}, {"near", 1}, {"own", 1}, {"script", "ran"}, {"fetch", "200"}}))
        << "the allowed site loads everything";
    EXPECT_EQ(ServerSaw("/b"), 5u);
    EXPECT_EQ(app::tb::FindTab(id_)->blockedCount, 0);

    // Another site in the same tab is blocked again.
    Open(PageOf("other.test"));
    EXPECT_EQ(Outcome()["plain"], 0);
    EXPECT_EQ(ServerSaw("/b"), 5u);
    ASSERT_EQ(Error("blocker.allowSite", {{"origin", origin}, {"allow", false}}), "");

    // The switch: off, every request goes out; on again, blocked again.
    ASSERT_EQ(Error("blocker.set", {{"on", false}}), "");
    Open(PageOf("third.test"));
    seen = Outcome();
    EXPECT_EQ(seen, json({{"plain", 1}, {"deep", 1}, {"near", 1}, {"own", 1}, {"script", "ran"}, {"fetch", "200"}}));
    EXPECT_EQ(ServerSaw("/b"), 10u);
    EXPECT_EQ(app::tb::FindTab(id_)->blockedCount, 0);
    ASSERT_EQ(Error("blocker.set", json::object()), "");
    Open(PageOf("fourth.test"));
    EXPECT_EQ(Outcome()["script"], "failed");
    EXPECT_EQ(ServerSaw("/b"), 10u);
}

// The user's own navigation to a listed site loads its document however the
// address is written: the blocker compares it with the engine's request in
// one form, whatever form the runtime reports the navigation in.
TEST_F(EngineBlocker, TheUsersNavigationToAListedSiteLoadsHoweverItIsWritten)
{
    const std::string port = std::to_string(site_.Port());
    const struct
    {
        const char* how;
        std::string url;
        const char* path; // what the server is asked for
    } cases[] = {
        {"upper case", "http://ADS.Test:" + port + "/own", "/own"},
        {"a fragment", "http://ads.test:" + port + "/own#part", "/own"},
        {"no path", "http://ads.test:" + port, "/"},
        {"dot segments", "http://ads.test:" + port + "/b/../x/./../own", "/own"},
        {"an international name", "http://\xeb\xb0\xb0\xeb\x84\x88.test:" + port + "/own", "/own"},
    };
    for (const auto& c : cases)
    {
        Open(site_.Url("/b/frame"));
        const std::size_t before = site_.Seen(c.path).size();
        ASSERT_EQ(Error("tab.navigate", {{"tabId", id_}, {"url", c.url}}), "") << c.how;
        EXPECT_TRUE(zt::PumpUntil([&] { return site_.Seen(c.path).size() > before; }))
            << c.how << ": the document was blocked";
        EXPECT_TRUE(zt::PumpUntil([&] { return Page("location.pathname") == json(c.path).dump(); })) << c.how;
    }
    // What such a page loads from its own listed site is still blocked.
    EXPECT_TRUE(zt::PumpUntil([&] { return Page("window.fetchResult") == "\"403 Blocked\""; }))
        << Page("window.fetchResult");
}

} // namespace
