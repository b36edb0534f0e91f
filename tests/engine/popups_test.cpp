// Pop-ups and page-started navigations of tabs on real pages: a window the
// page opens on a real click of the user's becomes a tab of the same window
// that shows the page the opener asked for (and knows its opener), or none
// when opened without one, and is a tab like any other (the blocker and the
// vault's page channel work there); a script's own window.open is refused in
// a normal tab and never loads; an agent-mode tab's pop-up carries agent mode
// and meets its own navigation gate, and navigations the page starts, by the
// user's click or by a script, meet the tab's gate alike.
#include "support/engineworld.h"

#include "support/bridge.h"
#include "support/engine_input.h"
#include "support/engine_view.h"
#include "support/pump.h"
#include "support/ui.h"
#include "tabs/tabs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace
{

using app::json;

// Fills the page's top left corner, where the tests click.
constexpr const char* kCorner = "style=\"position:absolute;left:0;top:0;width:200px;height:100px;display:block\"";

// A sign-in form laid out where the tests click, and an image from a listed
// domain beside one of the page's own.
constexpr const char* kSignIn =
    "<title>Sign in</title><style>input, button { position: absolute; left: 10px; width: 150px; height: 24px }"
    "</style><form method=post action=/welcome><input id=user name=user style=\"top: 10px\">"
    "<input id=pass name=pass type=password style=\"top: 50px\"><button id=go style=\"top: 90px\">Sign in"
    "</button></form><img id=own src=/own.gif style=\"position: absolute; top: 130px\">";

class EnginePopups : public zt::EngineTabTest
{
  protected:
    static void SetUpTestSuite()
    {
        // This process's block list, in place before its first tab (it is
        // read once per process), and the vault's channels in every tab.
        app::g_exeDir = zt::FreshDir("engine-popups-exe");
        std::filesystem::create_directories(app::g_exeDir / "ui");
        std::ofstream(app::g_exeDir / "ui" / "blocklist.json", std::ios::binary) << R"({"domains":["ads.test"]})";
        EngineTabTest::SetUpTestSuite();
        zt::InitModule("vault");
    }

    void SetUp() override
    {
        zt::EnsureUiThread();
        app::g_root = zt::FreshDir("popups-vault");
        EngineTabTest::SetUp();
        if (HasFatalFailure())
            return;
        // The tab area is shown, as the UI would have it.
        ASSERT_EQ(Error("tab.layout", {{"x", 0}, {"y", 40}, {"width", 800}, {"height", 500}}), "");
    }

    // The address of this site under a private one (the engine resolves
    // every name to loopback anyway; the tab's gate reads the address).
    std::string Private(const std::string& path) const
    {
        const std::string url = site_.Url(path);
        return "http://127.0.0.1" + url.substr(url.rfind(':'));
    }

    std::optional<json> EventWhere(const std::string& name, const std::function<bool(const json&)>& match)
    {
        std::optional<json> found;
        zt::PumpUntil(
            [&]
            {
                for (const auto& e : Events(name))
                    if (match(e))
                    {
                        found = e;
                        return true;
                    }
                return false;
            },
            std::chrono::seconds(20));
        return found;
    }

    bool Click() { return zt::RealClick(app::tb::FindTab(id_)->webview.get(), 20, 20); }

    static zt::HttpResponse Pixel()
    {
        static const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01"
                                     "\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                                     43);
        zt::HttpResponse r = zt::Html(gif);
        r.headers = {{"Content-Type", "image/gif"}, {"Cache-Control", "no-store"}};
        return r;
    }

    // The tab a real click on the opener's corner opened, once it shows `url`
    // loaded; empty (and a test failure) when none did.
    std::string OpenedByClick(const std::string& url)
    {
        std::set<std::string> before;
        for (const auto& e : Events("tab.opened"))
            before.insert(e["tabId"].get<std::string>());
        EXPECT_TRUE(Click());
        const auto opened = EventWhere("tab.opened", [&](const json& e)
                                       { return e["openerTabId"] == id_ && !before.count(e["tabId"]); });
        if (!opened)
        {
            ADD_FAILURE() << "no tab opened; blocked: " << json(Events("tab.blocked")).dump();
            return "";
        }
        EXPECT_EQ((*opened)["url"], url);
        const std::string made = (*opened)["tabId"];
        const auto shown = EventWhere("tab.state", [&](const json& e)
                                      { return e["tabId"] == made && e["url"] == url && e["loading"] == false; });
        EXPECT_TRUE(shown) << "the new tab never showed " << url << ": " << json(Events("tab.state")).dump();
        return shown ? made : "";
    }

    // The page's answer in another tab of the window.
    std::string PageOf(const std::string& tabId, const std::string& script)
    {
        const std::string own = id_;
        id_ = tabId;
        std::string answer = Page(script);
        id_ = own;
        return answer;
    }

    zt::Site site_{{
        {"/opener",
         [](const zt::HttpRequest&)
         {
             return zt::Html(std::string("<title>Opener</title><button id=b onclick=\"window.w = "
                                         "window.open('/popup')\" ") +
                             kCorner + ">open</button>");
         }},
        {"/popup", [](const zt::HttpRequest&) { return zt::Html("<title>Popup</title><p>popup</p>"); }},
        {"/signin-opener",
         [](const zt::HttpRequest&)
         {
             return zt::Html(std::string("<title>Opener</title><button onclick=\"window.open('/signin')\" ") + kCorner +
                             ">sign in</button>");
         }},
        {"/signin", [this](const zt::HttpRequest&)
         { return zt::Html(kSignIn + std::string("<img id=ad src=\"") + site_.Url("/ad.gif", "ads.test") + "\">"); }},
        {"/welcome", [](const zt::HttpRequest&) { return zt::Html("<title>Welcome</title>"); }},
        {"/own.gif", [](const zt::HttpRequest&) { return Pixel(); }},
        {"/ad.gif", [](const zt::HttpRequest&) { return Pixel(); }},
        {"/blank-opener",
         [](const zt::HttpRequest&)
         {
             return zt::Html(std::string("<title>Opener</title><a href=/blank-target target=_blank ") + kCorner +
                             ">new window</a>");
         }},
        {"/noopener-opener",
         [](const zt::HttpRequest&)
         {
             return zt::Html(std::string("<title>Opener</title><button onclick=\"window.open('/noopener-target', "
                                         "'_blank', 'noopener')\" ") +
                             kCorner + ">open</button>");
         }},
        {"/blank-target", [](const zt::HttpRequest&) { return zt::Html("<title>Target</title>"); }},
        {"/noopener-target", [](const zt::HttpRequest&) { return zt::Html("<title>Target</title>"); }},
        {"/linking",
         [this](const zt::HttpRequest&) {
             return zt::Html("<title>Linking</title><a id=l href=\"" + Private("/popup") + "\" " + kCorner +
                             ">private</a>");
         }},
    }};
};

TEST_F(EnginePopups, APopUpOfARealClickIsANewTabShowingThePageForItsOpener)
{
    const std::string opener = site_.Url("/opener");
    const std::string popup = site_.Url("/popup");
    ASSERT_TRUE(Open(opener).is_object());
    ASSERT_TRUE(Click());
    const auto opened = EventWhere("tab.opened", [&](const json& e) { return e["openerTabId"] == id_; });
    ASSERT_TRUE(opened) << json(Events("tab.opened")).dump();
    EXPECT_EQ((*opened)["url"], popup);
    EXPECT_EQ((*opened)["private"], false);
    const std::string made = (*opened)["tabId"];
    ASSERT_NE(made, id_);

    const auto shown = EventWhere("tab.state", [&](const json& s)
                                  { return s["tabId"] == made && s["url"] == popup && s["loading"] == false; });
    ASSERT_TRUE(shown) << json(Events("tab.state")).dump();
    EXPECT_EQ((*shown)["title"], "Popup");
    EXPECT_EQ(app::TabUrl(made), popup);
    EXPECT_EQ(site_.Seen("/popup").size(), 1u) << "the engine loaded the pop-up once";
    EXPECT_EQ(PageOf(made, "window.opener && window.opener.location.href"), json(opener).dump())
        << "the pop-up's page knows the tab that opened it";
    EXPECT_EQ(Page("window.w.document.title"), "\"Popup\"") << "the opener's window object is the new tab's page";
    EXPECT_TRUE(Events("tab.blocked").empty()) << json(Events("tab.blocked")).dump();
}

TEST_F(EnginePopups, AScriptsOwnPopUpInANormalTabIsRefusedAndNeverLoads)
{
    ASSERT_TRUE(Open(site_.Url("/opener")).is_object());
    // Many times over: the refused window must load nothing however the
    // engine's steps fall.
    constexpr std::size_t kTimes = 20;
    for (std::size_t i = 0; i < kTimes; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(Page("window.s = window.open('/popup'); 1"), "1");
        ASSERT_TRUE(zt::PumpUntil([&] { return Events("tab.blocked").size() > i; }));
        const json blocked = Events("tab.blocked").back();
        EXPECT_EQ(blocked["tabId"], id_);
        EXPECT_EQ(blocked["reason"], "popup");
        EXPECT_EQ(blocked["url"], "");
        EXPECT_TRUE(zt::PumpUntil([&] { return Page("window.s.closed") == "true"; }))
            << "the refused window closes unloaded";
    }
    // A load of the tab's own after the last refusal: a request the engine
    // had sent for a refused window would have reached the server before it.
    ASSERT_TRUE(Open(site_.Url("/linking")).is_object());
    EXPECT_TRUE(Events("tab.opened").empty()) << json(Events("tab.opened")).dump();
    EXPECT_TRUE(site_.Seen("/popup").empty()) << site_.Seen("/popup").size() << " refused windows loaded";
}

TEST_F(EnginePopups, APopUpTabHasTheBlockerAndTheVaultsChannelAsAnyTab)
{
    ASSERT_TRUE(Open(site_.Url("/signin-opener")).is_object());
    const std::string made = OpenedByClick(site_.Url("/signin"));
    ASSERT_FALSE(made.empty());
    ASSERT_EQ(Error("tab.activate", {{"tabId", made}}), "");
    ASSERT_TRUE(zt::PumpUntil([&] { return PageOf(made, "[own.complete, ad.complete].join()") == "\"true,true\""; },
                              std::chrono::seconds(20)));
    EXPECT_EQ(PageOf(made, "own.naturalWidth"), "1") << "the page's own image loaded";
    EXPECT_EQ(PageOf(made, "ad.naturalWidth"), "0") << "the listed domain's image was answered, not shown";
    EXPECT_TRUE(site_.Seen("/ad.gif").empty()) << "the blocked image reached its server";

    ICoreWebView2* view = app::tb::FindTab(made)->webview.get();
    EXPECT_TRUE(zt::ClickAt(view, 50, 22));
    EXPECT_TRUE(zt::TypeText(view, "kim@site.test"));
    EXPECT_TRUE(zt::ClickAt(view, 50, 62));
    EXPECT_TRUE(zt::TypeText(view, "popup-pw"));
    EXPECT_TRUE(zt::ClickAt(view, 50, 102));
    ASSERT_TRUE(zt::PumpUntil([&] { return site_.Seen("/welcome").size() == 1; })) << "the form was sent";
    EXPECT_EQ(site_.Seen("/welcome")[0].body, "user=kim%40site.test&pass=popup-pw");
    const auto offer = EventWhere("vault.offer", [&](const json& e) { return e["tabId"] == made; });
    ASSERT_TRUE(offer) << "no save offer for a login submitted in the pop-up tab: "
                       << json(Events("vault.offer")).dump();
    EXPECT_EQ((*offer)["username"], "kim@site.test");
}

TEST_F(EnginePopups, AWindowOpenedWithoutAnOpenerIsATabThatLoadsItsPage)
{
    const struct
    {
        const char* way;
        const char* opener;
        const char* target;
    } cases[] = {
        {"a real click on a link to a new window", "/blank-opener", "/blank-target"},
        {"window.open with noopener on a real click", "/noopener-opener", "/noopener-target"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.way);
        ASSERT_TRUE(Open(site_.Url(c.opener)).is_object());
        const std::string made = OpenedByClick(site_.Url(c.target));
        ASSERT_FALSE(made.empty());
        EXPECT_EQ(site_.Seen(c.target).size(), 1u);
        EXPECT_EQ(app::TabUrl(made), site_.Url(c.target));
        EXPECT_EQ(PageOf(made, "document.title"), "\"Target\"");
        EXPECT_EQ(PageOf(made, "window.opener"), "null") << "the page has no opener";
    }
}

TEST_F(EnginePopups, AnAgentTabsScriptPopUpIsAnAgentTabThatMeetsItsOwnGate)
{
    ASSERT_TRUE(Open(site_.Url("/opener")).is_object());
    ASSERT_EQ(Error("tab.agentMode", {{"tabId", id_}, {"on", true}}), "");
    const std::string target = Private("/popup");
    EXPECT_EQ(Page("window.open('" + target + "'); 1"), "1");
    const auto opened = EventWhere("tab.opened", [&](const json& e) { return e["openerTabId"] == id_; });
    ASSERT_TRUE(opened) << "an agent tab may open a pop-up without a gesture; blocked: "
                        << json(Events("tab.blocked")).dump();
    const std::string made = (*opened)["tabId"];
    EXPECT_TRUE(app::TabIsAgentMode(made));
    const auto refused = EventWhere("tab.blocked", [&](const json& e) { return e["tabId"] == made; });
    ASSERT_TRUE(refused) << "the pop-up's own navigation meets its gate";
    EXPECT_EQ((*refused)["reason"], "private");
    EXPECT_EQ((*refused)["url"], target);
}

TEST_F(EnginePopups, PageStartedNavigationsMeetTheGateByClickAndByScriptAlike)
{
    const std::string linking = site_.Url("/linking");
    const std::string target = Private("/popup");
    ASSERT_TRUE(Open(linking).is_object());
    ASSERT_EQ(Error("tab.agentMode", {{"tabId", id_}, {"on", true}}), "");
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"a real click on the link", [&] { EXPECT_TRUE(Click()); }},
        {"a script's location change", [&] { Page("location.href = " + json(target).dump() + "; 1"); }},
    };
    for (const auto& [what, start] : cases)
    {
        const std::size_t before = Events("tab.blocked").size();
        start();
        const bool refused = zt::PumpUntil([&] { return Events("tab.blocked").size() > before; });
        ASSERT_TRUE(refused) << what;
        const json e = Events("tab.blocked").back();
        EXPECT_EQ(e["tabId"], id_) << what;
        EXPECT_EQ(e["reason"], "private") << what;
        EXPECT_EQ(e["url"], target) << what;
        EXPECT_EQ(Page("location.href"), json(linking).dump()) << what << ": the page stayed";
    }
    EXPECT_TRUE(site_.Seen("/popup").empty()) << "no refused navigation reached the server";
    EXPECT_EQ(app::TabUrl(id_), linking);
}

} // namespace
