/*
 * Drives a real browser window through the tab commands and then reads back from Windows and the
 * view controller where each tab ended up. Look gathers that state into a Seen, and the tests
 * compare it with pixel rectangles and with the placement number: 0 for hidden, 1 for laid out in
 * the window, 2 for parked off screen. A layout belongs to the window and not to a tab, so which
 * tab it moves depends on the activation done before it. The scale comes from a replaceable dpi
 * seam shared by the whole process, which the fixture resets around each test.
 */
#include "tabs/tabs.h"

#include "core/hooks.h"
#include "core/shell.h"
#include "core/window.h"
#include "support/bridge.h"
#include "support/pump.h"
#include "support/tabworld.h"

#include <gtest/gtest.h>

namespace
{

using app::json;
using app::tb::Tab;

// What the real windows say about a tab: its host in the parent's client
// coordinates, whether it shows, and the controller's own view of itself.
struct Seen
{
    RECT host{};
    bool hostVisible = false;
    bool controllerVisible = false;
    RECT bounds{};
    // Stays -1 when no tab was found, so a removed tab can't be mistaken for a hidden one, which
    // reads 0.
    int placement = -1;
};

// Returns the defaults for an unknown id instead of failing, so a test on a lost tab fails at its
// own expectations.
Seen Look(const std::string& id)
{
    Seen s;
    Tab* tab = app::tb::FindTabAny(id);
    if (!tab)
        return s;
    GetWindowRect(tab->host, &s.host);
    // A null source window means screen coordinates. The count of 2 converts both corners of the
    // RECT, taken as two points.
    MapWindowPoints(nullptr, GetParent(tab->host), reinterpret_cast<POINT*>(&s.host), 2);
    // IsWindowVisible also needs the ancestors to be visible, so true here says the parent window
    // shows as well.
    s.hostVisible = IsWindowVisible(tab->host) != FALSE;
    BOOL visible = FALSE;
    tab->controller->get_IsVisible(&visible);
    s.controllerVisible = visible != FALSE;
    tab->controller->get_Bounds(&s.bounds);
    s.placement = tab->placement;
    return s;
}

bool Same(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Text(const RECT& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// The seams are cleared before the base set-up, so the window is created at the default scale, and
// after the base teardown, so the window closes under the same seams the test ran with.
class TabLayout : public zt::BrowserTest
{
  protected:
    void SetUp() override
    {
        app::Seams() = {};
        BrowserTest::SetUp();
    }
    void TearDown() override
    {
        BrowserTest::TearDown();
        app::Seams() = {};
    }

    bool Ok(const std::string& cmd, const json& args) { return Error(cmd, args).empty(); }
    // Takes DIPs and names no tab: the rectangle is stored for the window and placed on whichever
    // tab is active, now or after a later activation.
    bool Layout(double x, double y, double w, double h, bool visible = true)
    {
        return Ok("tab.layout", json{{"x", x}, {"y", y}, {"width", w}, {"height", h}, {"visible", visible}});
    }
};

TEST_F(TabLayout, ANewTabIsHiddenUntilTheUiLaysItOut)
{
    const std::string id = zt::CreateTab(win_);
    ASSERT_TRUE(Ok("tab.activate", json{{"tabId", id}}));
    // Activation alone shows nothing, because the window's layout is still marked not visible.
    Seen s = Look(id);
    EXPECT_EQ(s.placement, 0) << "visible starts false";
    EXPECT_FALSE(s.hostVisible);
    EXPECT_FALSE(s.controllerVisible);

    ASSERT_TRUE(Layout(10, 40, 300, 200));
    s = Look(id);
    EXPECT_EQ(s.placement, 1);
    EXPECT_TRUE(s.hostVisible);
    EXPECT_TRUE(s.controllerVisible);
    // Right and bottom are edges, not sizes: 10 + 300 = 310 and 40 + 200 = 240. The controller's
    // bounds are relative to the host, so they start at 0,0.
    EXPECT_TRUE(Same(s.host, RECT{10, 40, 310, 240})) << Text(s.host);
    EXPECT_TRUE(Same(s.bounds, RECT{0, 0, 300, 200})) << Text(s.bounds);

    ASSERT_TRUE(Layout(10, 40, 300, 0)) << "no height hides the tab";
    s = Look(id);
    EXPECT_EQ(s.placement, 0);
    EXPECT_FALSE(s.hostVisible);
    EXPECT_FALSE(s.controllerVisible);
    ASSERT_TRUE(Layout(10, 40, 300, 200));
    EXPECT_TRUE(Look(id).controllerVisible) << "shown again";
    // The flag hides the tab even though the rectangle is not empty; either condition is enough.
    ASSERT_TRUE(Layout(10, 40, 300, 200, false));
    EXPECT_EQ(Look(id).placement, 0);
}

TEST_F(TabLayout, RectanglesAreRoundedAtTheWindowScaleAndNeverZero)
{
    // 144 dpi is a scale of 1.5, as 96 dpi is a scale of 1.
    app::Seams().dpi = [](HWND) { return 144u; };
    const std::string id = zt::CreateTab(win_);
    ASSERT_TRUE(Ok("tab.activate", json{{"tabId", id}}));
    // 15.75 -> 16, 4.5 -> 5 (halves away from zero), 165.9 -> 166, 6.15 -> 6
    ASSERT_TRUE(Layout(10.5, 3, 100.1, 1.1));
    Seen s = Look(id);
    // Each edge is rounded by itself, not the size. The height 1.1 * 1.5 = 1.65 would round to 2,
    // yet the edges 5 and 6 leave one pixel.
    EXPECT_TRUE(Same(s.host, RECT{16, 5, 166, 6})) << Text(s.host);
    // At half scale one DIP at x = 1 spans 0.5 to 1.0, which rounds to no
    // pixel at all: the host is still one pixel wide.
    app::Seams().dpi = [](HWND) { return 48u; };
    // The dpi changed under an existing tab, so this passes only if the scale is read again at
    // each layout.
    ASSERT_TRUE(Layout(1, 0, 1, 50));
    s = Look(id);
    EXPECT_EQ(s.host.right - s.host.left, 1) << Text(s.host);
    EXPECT_EQ(s.bounds.right, 1);
}

TEST_F(TabLayout, AgentModeTabsParkOffScreenUnlessActive)
{
    const std::string active = zt::CreateTab(win_);
    const std::string agent = zt::CreateTab(win_);
    ASSERT_TRUE(Ok("tab.activate", json{{"tabId", active}}));
    ASSERT_TRUE(Layout(0, 40, 400, 300));
    ASSERT_TRUE(Ok("tab.agentMode", json{{"tabId", agent}, {"on", true}}));
    Seen s = Look(agent);
    EXPECT_EQ(s.placement, 2);
    EXPECT_TRUE(s.hostVisible) << "parked, not hidden";
    EXPECT_TRUE(s.controllerVisible);
    // The parking place is 1280 by 900 DIPs at x = -4000, so the right edge is -4000 + 1280 =
    // -2720. The window's own layout has no part in it.
    EXPECT_TRUE(Same(s.host, RECT{-4000, 0, -2720, 900})) << Text(s.host);
    EXPECT_EQ(GetWindow(app::tb::FindTab(agent)->host, GW_HWNDNEXT), nullptr) << "bottom of the sibling order";

    ASSERT_TRUE(Ok("tab.activate", json{{"tabId", agent}}));
    s = Look(agent);
    EXPECT_EQ(s.placement, 1);
    EXPECT_TRUE(Same(s.host, RECT{0, 40, 400, 340})) << Text(s.host);
    // The tab that lost activation is not in agent mode, so it is hidden and not parked.
    EXPECT_EQ(Look(active).placement, 0);

    // The other tab is activated first. If the agent tab were still active, leaving agent mode
    // would keep it laid out at placement 1.
    ASSERT_TRUE(Ok("tab.activate", json{{"tabId", active}}));
    ASSERT_TRUE(Ok("tab.agentMode", json{{"tabId", agent}, {"on", false}}));
    EXPECT_EQ(Look(agent).placement, 0) << "out of agent mode an inactive tab is hidden";
}

TEST_F(TabLayout, ParkingFollowsTheScale)
{
    app::Seams().dpi = [](HWND) { return 144u; };
    const std::string agent = zt::CreateTab(win_);
    ASSERT_TRUE(Ok("tab.agentMode", json{{"tabId", agent}, {"on", true}}));
    const Seen s = Look(agent);
    // All parking numbers scale by 1.5: -4000 to -6000, 1280 to 1920 and 900 to 1350. No tab is
    // active and no layout was sent, so parking depends on neither.
    EXPECT_TRUE(Same(s.host, RECT{-6000, 0, -6000 + 1920, 1350})) << Text(s.host);
    EXPECT_TRUE(Same(s.bounds, RECT{0, 0, 1920, 1350})) << Text(s.bounds);
}

TEST_F(TabLayout, TheActiveFullScreenTabFillsTheClientArea)
{
    const std::string id = zt::CreateTab(win_);
    const std::string other = zt::CreateTab(win_);
    ASSERT_TRUE(Ok("tab.activate", json{{"tabId", id}}));
    // The layout is sent as not visible to show that full screen overrides both the flag and the
    // rectangle.
    ASSERT_TRUE(Layout(0, 40, 300, 200, false));
    // Writing the field moves nothing by itself, so ApplyLayout has to follow.
    app::tb::WinOf(win_).fullScreenTab = id;
    app::tb::ApplyLayout(win_);
    RECT client{};
    GetClientRect(app::WindowHwnd(win_), &client);
    EXPECT_TRUE(Same(Look(id).host, client)) << Text(Look(id).host) << " vs " << Text(client);
    EXPECT_TRUE(app::TabsFullScreen(win_));

    // A full-screen tab that is not active is hidden, also in agent mode.
    app::tb::WinOf(win_).fullScreenTab = other;
    // The command lays the tabs out again. Without the full-screen mark this inactive agent tab
    // would be parked at 2.
    ASSERT_TRUE(Ok("tab.agentMode", json{{"tabId", other}, {"on", true}}));
    EXPECT_EQ(Look(other).placement, 0);
    app::tb::WinOf(win_).fullScreenTab.clear();
    EXPECT_FALSE(app::TabsFullScreen(win_));
}

TEST_F(TabLayout, ResizesKeepTheMarginsEvenWhenNegative)
{
    const std::string id = zt::CreateTab(win_);
    ASSERT_TRUE(Ok("tab.activate", json{{"tabId", id}}));
    const HWND top = app::WindowHwnd(win_);
    RECT client{};
    GetClientRect(top, &client);
    // 50 DIPs wider than the client area: a negative right margin.
    ASSERT_TRUE(Layout(0, 40, client.right + 50, client.bottom - 60));
    const auto& wt = app::tb::WinOf(win_);
    // A margin is the client edge minus the layout's far edge: right - (right + 50) = -50, and
    // bottom - (40 + bottom - 60) = 20. The sums mix pixels and DIPs, so they hold at a scale of
    // 1.
    EXPECT_DOUBLE_EQ(wt.rightMargin, -50);
    EXPECT_DOUBLE_EQ(wt.bottomMargin, 20);
    RECT outer{};
    GetWindowRect(top, &outer);
    SetWindowPos(top, nullptr, 0, 0, outer.right - outer.left + 100, outer.bottom - outer.top + 30,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    app::TabsOnResize(win_);
    // The client size is read back, not computed from the 100 and 30 added, so the check holds for
    // whatever size Windows granted.
    RECT grown{};
    GetClientRect(top, &grown);
    EXPECT_DOUBLE_EQ(app::tb::WinOf(win_).width, grown.right + 50.0);
    // The top of 40 and the bottom margin of 20 are kept, which leaves the new client height minus
    // 60.
    EXPECT_DOUBLE_EQ(app::tb::WinOf(win_).height, grown.bottom - 60.0);
    EXPECT_EQ(Look(id).host.right, grown.right + 50);
}

TEST_F(TabLayout, AUiReloadRemovesTheWindowsTabsAndHidesItsLayout)
{
    const std::string id = zt::CreateTab(win_);
    // No tab is active here; the call only makes the window's record visible, so the reload has
    // something to reset.
    ASSERT_TRUE(Layout(0, 40, 300, 200));
    app::TabsOnUiReloaded(win_);
    EXPECT_EQ(app::tb::FindTabAny(id), nullptr);
    EXPECT_FALSE(app::tb::WinOf(win_).visible);
}

TEST_F(TabLayout, ClosingTheWindowRemovesItsTabsAndItsRecord)
{
    const std::string id = zt::CreateTab(win_);
    ASSERT_TRUE(Ok("tab.activate", json{{"tabId", id}}));
    DestroyWindow(app::WindowHwnd(win_));
    EXPECT_EQ(app::tb::FindTabAny(id), nullptr);
    // Asks the map directly, since count adds no entry while it looks.
    EXPECT_EQ(app::tb::g_wt.count(win_), 0u);
}

} // namespace
