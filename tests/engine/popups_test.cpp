// Pop-ups and page-started navigations of tabs on real pages: a window the
// page opens on a real click of the user's becomes a tab of the same window
// that shows the page the opener asked for (and knows its opener), a script's
// own window.open is refused in a normal tab, an agent-mode tab's pop-up
// carries agent mode and meets its own navigation gate, and navigations the
// page starts, by the user's click or by a script, meet the tab's gate alike.
#include "support/engineworld.h"

#include "support/bridge.h"
#include "support/engine_view.h"
#include "support/pump.h"
#include "tabs/tabs.h"

#include <gtest/gtest.h>

namespace
{

using app::json;

// Fills the page's top left corner, where the tests click.
constexpr const char* kCorner = "style=\"position:absolute;left:0;top:0;width:200px;height:100px;display:block\"";

class EnginePopups : public zt::EngineTabTest
{
  protected:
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
    EXPECT_EQ(Page("window.s = window.open('/popup'); 1"), "1");
    const auto blocked = EventWhere("tab.blocked", [&](const json& e) { return e["tabId"] == id_; });
    ASSERT_TRUE(blocked);
    EXPECT_EQ((*blocked)["reason"], "popup");
    EXPECT_EQ((*blocked)["url"], "");
    EXPECT_TRUE(zt::PumpUntil([&] { return Page("window.s.closed") == "true"; }))
        << "the refused window closes unloaded";
    EXPECT_TRUE(Events("tab.opened").empty()) << json(Events("tab.opened")).dump();
    EXPECT_TRUE(site_.Seen("/popup").empty());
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
