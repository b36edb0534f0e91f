#include "tabs/tabs.h"

#include "core/hooks.h"
#include "core/window.h"
#include "support/bridge.h"
#include "support/pump.h"
#include "support/tabworld.h"

#include <gtest/gtest.h>

namespace
{

using app::json;

using TabCommands = zt::OneTabTest;

// A table of wrong calls with the text each must give. Missing, wrongly typed, badly sized and
// out-of-range arguments have texts of their own, so a case also fixes which check speaks. The
// window id 2147483648 is one more than an int holds and is a range error, while 987654 fits and
// is merely unknown.
TEST_F(TabCommands, ArgumentAndStateErrors)
{
    // The scheme is acceptable and the total is 12 + 8192 = 8204 characters, so only the length
    // can be at fault.
    const std::string longUrl = "https://a.b/" + std::string(8192, 'x');
    const struct
    {
        const char* cmd;
        json args;
        const char* error;
    } cases[] = {
        {"tab.create", {{"url", "javascript:alert(1)"}}, "열 수 없는 주소입니다"},
        {"tab.create", {{"url", longUrl}}, "url 길이 오류"},
        {"tab.create", {{"background", true}}, "보이지 않는 탭은 http(s) 주소가 필요합니다"},
        {"tab.create", {{"background", true}, {"url", "about:blank"}}, "보이지 않는 탭은 http(s) 주소가 필요합니다"},
        {"tab.create", {{"private", "yes"}}, "private 형식 오류"},
        {"tab.close", json::object(), "tabId 없음"},
        {"tab.close", {{"tabId", "t999999"}}, "없는 탭"},
        {"tab.activate", {{"tabId", ""}}, "tabId 길이 오류"},
        {"tab.activate", {{"tabId", 5}}, "tabId 형식 오류"},
        {"tab.navigate", {{"tabId", "x"}, {"url", "https://a.b/"}}, "없는 탭"},
        {"tab.zoom", {{"factor", 0.2}}, "factor 범위 오류"},
        {"tab.zoom", {{"factor", "2"}}, "factor 형식 오류"},
        {"tab.layout", {{"y", 0}, {"width", 1}, {"height", 1}}, "x 없음"},
        {"tab.layout", {{"x", 0}, {"y", 0}, {"width", -1}, {"height", 1}}, "width 범위 오류"},
        {"tab.layout", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}, {"visible", 1}}, "visible 형식 오류"},
        {"tab.agentMode", json::object(), "on 없음"},
        {"tab.agentMode", {{"on", "yes"}}, "on 형식 오류"},
        {"tab.moveTo", json::object(), "windowId 없음"},
        {"tab.moveTo", {{"windowId", 0}}, "그 창이 없음"},
        {"tab.moveTo", {{"windowId", 2147483648.0}}, "windowId 범위 오류"},
        {"tab.moveTo", {{"windowId", 987654}}, "그 창이 없음"},
        {"tab.detach", {{"x", "1"}, {"y", 2}}, "x 형식 오류"},
    };
    for (const auto& c : cases)
    {
        json args = c.args;
        // Rows leave out tabId where another argument is under test, and the fixture's tab is
        // filled in here. The zoom row with 0.2 thus reaches the factor check. Create and layout
        // rows are sent as written, and the empty close must stay empty to get its missing-tabId
        // error.
        if (std::string(c.cmd) != "tab.create" && std::string(c.cmd) != "tab.layout" && !args.contains("tabId") &&
            !(std::string(c.cmd) == "tab.close" && args.empty()))
            args["tabId"] = id_;
        EXPECT_EQ(Error(c.cmd, args), c.error) << c.cmd << " " << args.dump();
    }
    // The window the tab is already in is refused as a target with the same text as an unknown
    // one.
    EXPECT_EQ(Error("tab.moveTo", {{"tabId", id_}, {"windowId", win_}}), "그 창이 없음");
}

TEST_F(TabCommands, ABackgroundCreateMakesABackgroundTab)
{
    const std::string id = zt::CreateTab(win_, {{"background", true}, {"url", "https://example.com/"}});
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(app::TabIsBackground(id));
    EXPECT_FALSE(app::TabIsPrivate(id));
}

// A tab answers only to the window that owns it. Other windows get the text for an unknown tab, so
// they can't tell that it exists.
TEST_F(TabCommands, ATabOfAnotherWindowIsNotFound)
{
    const int other = zt::OpenBrowserWindow();
    for (const char* cmd : {"tab.close", "tab.activate", "tab.stop", "tab.back"})
        EXPECT_EQ(Error(cmd, {{"tabId", id_}}, other), "없는 탭") << cmd;
    // One of the refused commands was a close, so the record must still be there.
    EXPECT_NE(app::tb::FindTab(id_), nullptr);
}

TEST_F(TabCommands, CreateNavigatesOnlyWhenGivenAUrl)
{
    const std::string blank = zt::CreateTab(win_);
    EXPECT_EQ(app::TabUrl(blank), "about:blank");
    const std::string web = zt::CreateTab(win_, {{"url", "https://example.com/"}});
    ASSERT_FALSE(web.empty());
    // The create reply can come before the navigation has reached the address, so this waits,
    // while the blank tab above is checked directly.
    EXPECT_TRUE(zt::PumpUntil([&] { return app::TabUrl(web) == "https://example.com/"; }));
    EXPECT_NE(app::ActiveTab(win_), web) << "a new tab is not made active";
}

// A refused scheme gives both an error reply and one event with the address and the reason.
// about:blank is let through, and an empty address fails on its length, not on its scheme.
TEST_F(TabCommands, NavigateRefusesOtherSchemesWithAnEvent)
{
    EXPECT_EQ(Error("tab.navigate", {{"tabId", id_}, {"url", "file:///c:/x"}}), "열 수 없는 주소입니다");
    const auto blocked = Events("tab.blocked");
    ASSERT_EQ(blocked.size(), 1u);
    EXPECT_EQ(blocked[0], (json{{"tabId", id_}, {"url", "file:///c:/x"}, {"reason", "scheme"}}));
    EXPECT_EQ(Error("tab.navigate", {{"tabId", id_}, {"url", "about:blank"}}), "");
    EXPECT_EQ(Error("tab.navigate", {{"tabId", id_}, {"url", ""}}), "url 길이 오류");
}

TEST_F(TabCommands, NavigatingTheActiveTabAsksForFocusAndClearsTheCrashMark)
{
    ASSERT_EQ(Error("tab.activate", {{"tabId", id_}}), "");
    auto* tab = app::tb::FindTab(id_);
    // Set by hand, since no process fails here. The navigation has to clear the mark.
    tab->crashed = true;
    tab->loaded = true;
    tab->loadOk = true;
    // A layout of 0 by 0 leaves the active tab without a place, so the focus request of the
    // navigation has to wait. The 100 by 100 layout further down places the tab and uses the
    // request up.
    ASSERT_EQ(Error("tab.layout", {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}}), "");
    ASSERT_EQ(Error("tab.navigate", {{"tabId", id_}, {"url", "https://example.com/"}}), "");
    EXPECT_FALSE(tab->crashed);
    EXPECT_TRUE(app::tb::WinOf(win_).focusPending) << "kept until the tab is placed";
    ASSERT_EQ(Error("tab.layout", {{"x", 0}, {"y", 0}, {"width", 100}, {"height", 100}}), "");
    EXPECT_FALSE(app::tb::WinOf(win_).focusPending);
}

// Going back or forward with no entry to go to is a success, not an error. The loaded flag is set
// first so that a wrongly started load would show as a reset flag.
TEST_F(TabCommands, HistoryCommandsWithoutHistoryChangeNothing)
{
    auto* tab = app::tb::FindTab(id_);
    tab->loaded = true;
    EXPECT_EQ(Error("tab.back", {{"tabId", id_}}), "");
    EXPECT_EQ(Error("tab.forward", {{"tabId", id_}}), "");
    EXPECT_TRUE(tab->loaded) << "nothing to go to: the load state stays";
    EXPECT_EQ(Error("tab.stop", {{"tabId", id_}}), "");
}

TEST_F(TabCommands, ZoomSetsTheControllerFactor)
{
    ASSERT_EQ(Error("tab.zoom", {{"tabId", id_}, {"factor", 5}}), "");
    // Read back from the controller rather than from the tab's record. Starting at 0 makes a
    // failed read fail the comparison.
    double factor = 0;
    app::tb::FindTab(id_)->controller->get_ZoomFactor(&factor);
    EXPECT_DOUBLE_EQ(factor, 5);
}

TEST_F(TabCommands, ReloadClearsTheCrashMarkAndPassesDevToolsFailuresOn)
{
    auto* tab = app::tb::FindTab(id_);
    tab->crashed = true;
    EXPECT_EQ(Error("tab.reload", {{"tabId", id_}}), "");
    EXPECT_FALSE(tab->crashed);
    // Without the cache the reload goes through DevTools, whose answer is the reply.
    control_.Call({{"op", "journal"}, {"clear", true}});
    control_.Call({{"op", "devtools"}, {"method", "Page.reload"}, {"result", json::object()}, {"hr", 0}});
    EXPECT_EQ(Error("tab.reload", {{"tabId", id_}, {"noCache", true}}), "");
    // The newest responder answers first, so this failing one takes over from the one above. Its
    // failure code has to come back as the error of the command.
    control_.Call(
        {{"op", "devtools"}, {"method", "Page.reload"}, {"result", json::object()}, {"hr", static_cast<int>(E_FAIL)}});
    EXPECT_EQ(Error("tab.reload", {{"tabId", id_}, {"noCache", true}}), "실패: CDP 실패");
    const json journal = control_.Call({{"op", "journal"}}); // held: the loop reads into it
    int asked = 0;
    for (const auto& e : journal["events"])
        if (e["event"] == "devtools" && e["method"] == "Page.reload")
        {
            ++asked;
            EXPECT_EQ(json::parse(e["params"].get<std::string>()), (json{{"ignoreCache", true}}));
        }
    // Both reloads without the cache were sent, the failed one too. The plain reload came before
    // the journal was cleared and isn't counted.
    EXPECT_EQ(asked, 2);
}

TEST_F(TabCommands, AgentModeGivesAFreshPopupBudgetEachTime)
{
    ASSERT_EQ(Error("tab.agentMode", {{"tabId", id_}, {"on", true}}), "");
    auto* tab = app::tb::FindTab(id_);
    ASSERT_TRUE(tab->popups);
    *tab->popups = 7;
    const auto first = tab->popups;
    ASSERT_EQ(Error("tab.agentMode", {{"tabId", id_}, {"on", true}}), "");
    // Compares the pointers, not the counts: setting the old counter back to 0 would pass the next
    // check but fail this one.
    EXPECT_NE(tab->popups, first);
    EXPECT_EQ(*tab->popups, 0);
    EXPECT_TRUE(app::TabIsAgentMode(id_));
    ASSERT_EQ(Error("tab.agentMode", {{"tabId", id_}, {"on", false}}), "");
    EXPECT_FALSE(tab->popups);
}

TEST_F(TabCommands, CloseOfTheActiveTabLeavesNoActiveTab)
{
    ASSERT_EQ(Error("tab.activate", {{"tabId", id_}}), "");
    ASSERT_EQ(Error("tab.close", {{"tabId", id_}}), "");
    EXPECT_EQ(app::tb::WinOf(win_).activeTab, "");
    // The record is gone by the time the first close has replied, so a second close finds no tab.
    EXPECT_EQ(Error("tab.close", {{"tabId", id_}}), "없는 탭");
}

// A move does everything within one command: owner, host window, active tab and events have all
// changed when the reply arrives. The tab is made active and put in agent mode first so that the
// loss of both can be seen.
TEST_F(TabCommands, MoveToAnotherWindowHandsTheTabOver)
{
    const int other = zt::OpenBrowserWindow();
    Watch(std::vector<int>{win_, other});
    ASSERT_EQ(Error("tab.activate", {{"tabId", id_}}), "");
    ASSERT_EQ(Error("tab.agentMode", {{"tabId", id_}, {"on", true}}), "");
    // A fractional window id is cut to an integer.
    ASSERT_EQ(Error("tab.moveTo", {{"tabId", id_}, {"windowId", other + 0.7}}), "");
    auto* tab = app::tb::FindTab(id_);
    EXPECT_EQ(tab->window, other);
    EXPECT_EQ(GetParent(tab->host), app::WindowHwnd(other));
    EXPECT_FALSE(tab->agentMode) << "a moved tab leaves agent mode";
    EXPECT_EQ(app::tb::WinOf(win_).activeTab, "");
    EXPECT_EQ(app::tb::WinOf(other).activeTab, id_);
    const auto adopted = Events("tab.adopted");
    ASSERT_EQ(adopted.size(), 1u);
    EXPECT_EQ(adopted[0]["tabId"], id_);
    EXPECT_EQ(adopted[0]["private"], false);
    bool stateToOther = false;
    // Each entry pairs the receiving window with its message, so this finds a state event for the
    // moved tab that went to the new owner and not to the old one.
    for (const auto& [w, e] : events_->events)
        stateToOther = stateToOther || (e["event"] == "tab.state" && w == other && e["data"]["tabId"] == id_);
    EXPECT_TRUE(stateToOther) << "the new owner gets the state at once";
    EXPECT_EQ(Error("tab.activate", {{"tabId", id_}}), "없는 탭") << "no longer the calling window's";
}

// The detach reply leaves the tab half moved: its record names the new window, but its host still
// sits in the old one and the tab isn't shown. The announcement completes the move.
TEST_F(TabCommands, DetachOpensANewWindowThatAdoptsTheTab)
{
    ASSERT_EQ(Error("tab.activate", {{"tabId", id_}}), "");
    const auto before = app::WindowIds();
    ASSERT_EQ(Error("tab.detach", {{"tabId", id_}, {"x", 500}}), "") << "only x: the default position";
    const auto after = app::WindowIds();
    ASSERT_EQ(after.size(), before.size() + 1);
    // Exactly one id was added, and the last one is taken as the new window.
    const int fresh = after.back();
    auto* tab = app::tb::FindTab(id_);
    EXPECT_EQ(tab->window, fresh);
    EXPECT_TRUE(tab->inTransit);
    EXPECT_EQ(GetParent(tab->host), app::WindowHwnd(win_)) << "hosted by the old window until adopted";
    EXPECT_FALSE(app::TabIsShown(id_));

    Watch(std::vector<int>{win_, fresh});
    // The second id belongs to no tab and must be passed over without disturbing the adoption of
    // the first.
    app::TabsAnnounceAdopted(fresh, {id_, "t999999"});
    EXPECT_FALSE(tab->inTransit);
    EXPECT_EQ(GetParent(tab->host), app::WindowHwnd(fresh));
    EXPECT_EQ(app::tb::WinOf(fresh).activeTab, id_);
    ASSERT_TRUE(zt::PumpUntil([&] { return !events_->To("tab.state").empty(); }));
    EXPECT_EQ(events_->To("tab.state").front(), fresh);
}

// The first "app.info" of a new window hands over the tabs detached into it and adopts them. A tab
// closed in between must not be listed, and a second request must find the list empty.
TEST_F(TabCommands, TheFirstAppInfoListsTheDetachedTabsThatAreStillThere)
{
    zt::InitModule("window");
    const std::string other = zt::CreateTab(win_);
    struct Case
    {
        std::string tabId;
        bool closedFirst; // closed from its new window before that window's first "app.info"
    } cases[] = {{id_, false}, {other, true}};
    for (const auto& c : cases)
    {
        ASSERT_EQ(Error("tab.detach", {{"tabId", c.tabId}}), "") << c.tabId;
        const int fresh = app::WindowIds().back();
        // Sent from the new window, which owns the tab from the detach on. The old window would
        // get the error for an unknown tab.
        if (c.closedFirst)
            ASSERT_EQ(Error("tab.close", {{"tabId", c.tabId}}, fresh), "") << c.tabId;
        // Built before the request. The extra pair of braces makes an array that holds one object,
        // the form in which the tabs are listed.
        const json expected =
            c.closedFirst
                ? json::array()
                : json{{{"tabId", c.tabId}, {"url", app::TabUrl(c.tabId)}, {"title", ""}, {"private", false}}};
        const auto info = zt::Request(fresh, "app.info");
        ASSERT_TRUE(info) << c.tabId;
        EXPECT_EQ((*info)["result"]["adopt"], expected) << c.tabId;
        EXPECT_EQ((*zt::Request(fresh, "app.info"))["result"]["adopt"], json::array()) << "only the first lists them";
        const auto* tab = app::tb::FindTab(c.tabId);
        // For the closed tab the lookup gives null, so the left side is false without a read
        // through the pointer.
        EXPECT_EQ(tab && !tab->inTransit, !c.closedFirst) << "adopted: " << c.tabId;
    }
}

TEST_F(TabCommands, ClosingTheSourceWindowOfADetachedTabSendsItOn)
{
    ASSERT_EQ(Error("tab.detach", {{"tabId", id_}, {"x", 300}, {"y", 200}}), "");
    const int fresh = app::WindowIds().back();
    RECT at{};
    GetWindowRect(app::WindowHwnd(fresh), &at);
    // The window opens up and to the left of the given point: 300 - 120 = 180 and 200 - 14 = 186.
    EXPECT_EQ(at.left, 180);
    EXPECT_EQ(at.top, 186);
    // The tab's host is still a child of this window, and Windows destroys children along with
    // their parent. The host must therefore move to the new window during the close, or the tab
    // would be lost.
    DestroyWindow(app::WindowHwnd(win_));
    auto* tab = app::tb::FindTab(id_);
    ASSERT_NE(tab, nullptr);
    EXPECT_FALSE(tab->inTransit);
    EXPECT_EQ(GetParent(tab->host), app::WindowHwnd(fresh));
}

} // namespace
