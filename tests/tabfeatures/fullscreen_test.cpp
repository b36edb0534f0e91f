/*
 * Checks two features that reach beyond the page: full screen, which reshapes the whole window,
 * and the mouse's back button over agent-mode tabs, which a low-level hook catches. The
 * full-screen tests fire the runtime's event on a tab and compare window style, outer rectangle
 * and tab position with values saved in SetUp. The gesture tests send real input through the
 * system and use a second, older hook to see what the program let through. They therefore need a
 * visible window and a thread that pumps messages.
 */
#include "tabfeatures/features.h"

#include "core/hooks.h"
#include "core/window.h"
#include "support/pump.h"
#include "support/tabworld.h"

#include <WebView2Control.h>
#include <gtest/gtest.h>

namespace
{

using app::json;

// RECT has no equality operator of its own, so the corners are compared one by one.
bool Same(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Text(const RECT& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// The tab's host in its window's client coordinates, read from the windows.
RECT HostRect(const std::string& id)
{
    // An unknown tab gives the empty rectangle.
    RECT r{};
    const app::tb::Tab* tab = app::tb::FindTabAny(id);
    if (!tab)
        return r;
    GetWindowRect(tab->host, &r);
    // The rectangle is passed as two points, top left and bottom right, and converted from the
    // screen (null) to the parent's client area. A layout of x 0, y 40, width 300, height 200
    // comes back as 0,40,300,240.
    MapWindowPoints(nullptr, GetParent(tab->host), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// SetUp brings the window and its active tab to a known state and saves style and rectangle.
// Contains then plays the page entering or leaving full screen, and ExpectRestored compares with
// what was saved.
class FullScreen : public zt::OneTabTest
{
  protected:
    void SetUp() override
    {
        OneTabTest::SetUp();
        top_ = app::WindowHwnd(win_);
        // A window in its normal state at a known place.
        SetWindowPos(top_, nullptr, 60, 50, 700, 500, SWP_NOZORDER | SWP_NOACTIVATE);
        ASSERT_EQ(Error("tab.activate", {{"tabId", id_}}), "");
        ASSERT_EQ(Error("tab.layout", {{"x", 0}, {"y", 40}, {"width", 300}, {"height", 200}}), "");
        style_ = GetWindowLongPtrW(top_, GWL_STYLE);
        GetWindowRect(top_, &outer_);
        // Events caused by the set-up are dropped, so the tests can compare the complete list.
        events_->events.clear();
    }

    // The tab must exist, as its host is used to find the view. The pump afterwards gives the
    // window time to change before the caller measures it.
    void Contains(const std::string& id, bool on)
    {
        const int view = control_.ViewOf(app::tb::FindTabAny(id)->host);
        control_.Call({{"op", "fire"},
                       {"view", view},
                       {"event", "ContainsFullScreenElementChanged"},
                       {"args", {{"contains", on}}}});
        zt::PumpFor(std::chrono::milliseconds(20));
    }
    RECT Outer()
    {
        RECT r{};
        GetWindowRect(top_, &r);
        return r;
    }
    RECT Monitor()
    {
        MONITORINFO mi{};
        mi.cbSize = sizeof(mi);
        // The monitor nearest to the window is taken, not the primary one, so the comparison also
        // holds with several displays.
        GetMonitorInfoW(MonitorFromWindow(top_, MONITOR_DEFAULTTONEAREST), &mi);
        return mi.rcMonitor;
    }
    RECT Client()
    {
        RECT r{};
        GetClientRect(top_, &r);
        return r;
    }
    // The label tells which way of leaving failed, since several tests share these checks.
    void ExpectRestored(const char* how)
    {
        EXPECT_EQ(GetWindowLongPtrW(top_, GWL_STYLE), style_) << how;
        EXPECT_TRUE(Same(Outer(), outer_)) << how << ": " << Text(Outer()) << " vs " << Text(outer_);
        EXPECT_FALSE(app::TabsFullScreen(win_)) << how;
    }

    HWND top_ = nullptr;
    LONG_PTR style_ = 0;
    RECT outer_{};
};

TEST_F(FullScreen, TheActivePageFillsItsMonitorAndLeavingRestoresTheWindow)
{
    Contains(id_, true);
    const LONG_PTR style = GetWindowLongPtrW(top_, GWL_STYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_EQ(style & (WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
    // The bits that full screen may change are masked out on both sides; everything else, such as
    // WS_VISIBLE, must be as it was before.
    EXPECT_EQ(style & ~(WS_POPUP | WS_OVERLAPPEDWINDOW), style_ & ~(WS_POPUP | WS_OVERLAPPEDWINDOW))
        << "other bits stay";
    EXPECT_TRUE(Same(Outer(), Monitor())) << Text(Outer()) << " vs " << Text(Monitor());
    EXPECT_TRUE(Same(HostRect(id_), Client())) << "the tab fills the window: " << Text(HostRect(id_));
    EXPECT_TRUE(app::TabsFullScreen(win_));
    EXPECT_EQ(Events("tab.fullscreen"), (std::vector<json>{{{"on", true}, {"tabId", id_}}}));

    Contains(id_, false);
    ExpectRestored("left by the page");
    // Leaving brings back the layout from SetUp: top 40 plus height 200 gives bottom 240.
    EXPECT_TRUE(Same(HostRect(id_), RECT{0, 40, 300, 240})) << Text(HostRect(id_));
    EXPECT_EQ(Events("tab.fullscreen").back(), (json{{"on", false}, {"tabId", id_}}));
}

TEST_F(FullScreen, OnlyTheActiveTabEntersAndTheFirstEntryIsWhatIsRestored)
{
    const std::string other = zt::CreateTab(win_);
    Contains(other, true);
    EXPECT_EQ(GetWindowLongPtrW(top_, GWL_STYLE), style_) << "an inactive tab changes nothing";
    EXPECT_TRUE(Events("tab.fullscreen").empty());

    Contains(id_, true);
    // The window is still full screen when the second tab takes over. If its entry saved the
    // window's state again, it would save the monitor-sized popup, and the final ExpectRestored
    // would fail.
    ASSERT_EQ(Error("tab.activate", {{"tabId", other}}), "");
    Contains(other, true);
    EXPECT_EQ(app::tb::WinOf(win_).fullScreenTab, other);
    EXPECT_TRUE(Same(Outer(), Monitor()));
    // A late leave from a tab that no longer owns full screen has to be ignored, or it would
    // shrink the window under the second tab.
    Contains(id_, false);
    EXPECT_EQ(app::tb::WinOf(win_).fullScreenTab, other) << "the first tab no longer owns full screen";
    EXPECT_TRUE(GetWindowLongPtrW(top_, GWL_STYLE) & WS_POPUP);
    // One event for each of the two entries, and none for the ignored leave.
    EXPECT_EQ(Events("tab.fullscreen").size(), 2u);
    Contains(other, false);
    ExpectRestored("left by the second tab");
}

TEST_F(FullScreen, RemovalAndDetachRestoreTheWindowWithoutAnEvent)
{
    Contains(id_, true);
    // The event of the entry is dropped, so an empty list below means that the removal itself sent
    // nothing.
    events_->events.clear();
    ASSERT_EQ(Error("tab.close", {{"tabId", id_}}), "");
    zt::PumpFor(std::chrono::milliseconds(20));
    ExpectRestored("tab closed");
    EXPECT_TRUE(Events("tab.fullscreen").empty());

    // A new tab is needed because the first one was closed above.
    const std::string moving = zt::CreateTab(win_);
    ASSERT_EQ(Error("tab.activate", {{"tabId", moving}}), "");
    Contains(moving, true);
    ASSERT_TRUE(app::TabsFullScreen(win_));
    events_->events.clear();
    ASSERT_EQ(Error("tab.detach", {{"tabId", moving}}), "");
    zt::PumpFor(std::chrono::milliseconds(20));
    ExpectRestored("tab detached");
    EXPECT_TRUE(Events("tab.fullscreen").empty());
}

TEST_F(FullScreen, ABackgroundTabNeverChangesTheWindow)
{
    // The tab is still the active one, so only the background flag can hold the change back. It is
    // reset before the checks, so a failure does not leave it set.
    app::tb::FindTab(id_)->background = true;
    Contains(id_, true);
    app::tb::FindTab(id_)->background = false;
    EXPECT_EQ(GetWindowLongPtrW(top_, GWL_STYLE), style_);
    EXPECT_TRUE(Events("tab.fullscreen").empty());
}

// ---- the back-button gesture ----------------------------------------------------

// Mouse events that the program's hook let through, seen by a low-level hook
// installed before it (hooks run newest first).
std::vector<std::pair<WPARAM, WORD>> g_passed;
// A move sent after each click, marked so: hooks see input in order, so once
// the observer has it every input before it has passed or been kept.
constexpr ULONG_PTR kMarker = 0x5A454C54;
// Cleared by Click before it sends input and set by Observer when the marked move comes by.
bool g_marked = false;

// Windows calls a low-level hook on the thread that installed it, while that thread handles
// messages. So Observer runs inside the tests' pumping and shares these globals without a lock.
LRESULT CALLBACK Observer(int code, WPARAM wp, LPARAM lp)
{
    const auto* info = reinterpret_cast<const MSLLHOOKSTRUCT*>(lp);
    // The data behind lp is read only for HC_ACTION. For side buttons the high word of mouseData
    // tells which one it was.
    if (code == HC_ACTION && info->dwExtraInfo == kMarker)
        g_marked = true;
    else if (code == HC_ACTION && (wp == WM_XBUTTONDOWN || wp == WM_XBUTTONUP))
        g_passed.push_back({wp, HIWORD(info->mouseData)});
    // The observer hands on every event, so it never changes what the test measures.
    return CallNextHookEx(nullptr, code, wp, lp);
}

// SetUp installs the observer before any tab enters agent mode. The program's hook is then the
// newer one and runs first, and an event it keeps never gets to g_passed.
class BackGesture : public zt::OneTabTest
{
  protected:
    void SetUp() override
    {
        OneTabTest::SetUp();
        // A hook left from earlier would be older than the observer and run after it, so g_passed
        // would also list events that the program keeps.
        ASSERT_EQ(app::tb::g_backHook, nullptr) << "no agent-mode tab left over";
        observer_ = SetWindowsHookExW(WH_MOUSE_LL, Observer, GetModuleHandleW(nullptr), 0);
        ASSERT_NE(observer_, nullptr);
        top_ = app::WindowHwnd(win_);
        // Test programs run side by side on one display: above all of theirs.
        SetWindowPos(top_, HWND_TOPMOST, 40, 40, 800, 600, SWP_SHOWWINDOW);
        SetForegroundWindow(top_);
        ASSERT_EQ(Error("tab.activate", {{"tabId", id_}}), "");
        // The tab covers y 60 to 460 of the client area, and the strip above it belongs to the UI.
        // OverTab and OverUi rely on these numbers.
        ASSERT_EQ(Error("tab.layout", {{"x", 0}, {"y", 60}, {"width", 500}, {"height", 400}}), "");
        g_passed.clear();
    }
    void TearDown() override
    {
        SetWindowPos(top_, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        // The flags are cleared directly, and UpdateBackHook then finds no agent-mode tab and
        // drops the hook, which the next SetUp demands. This also covers tests that stopped early.
        for (const auto& [id, tab] : app::tb::g_tabs)
            tab->agentMode = false;
        app::tb::UpdateBackHook();
        UnhookWindowsHookEx(observer_);
        OneTabTest::TearDown();
    }

    // Presses and releases a side button at a point of the window's client
    // area. The position travels with each input, so that another program
    // moving the cursor in between cannot send the press elsewhere.
    void Click(POINT client, DWORD button)
    {
        ClientToScreen(top_, &client);
        const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
        INPUT in[3] = {};
        for (auto& i : in)
        {
            i.type = INPUT_MOUSE;
            // Absolute mouse input runs from 0 to 65535 across the primary screen, and adding half
            // the width rounds the result better than plain division. With w = 1920, screen x 290
            // becomes (290 * 65535 + 960) / 1919 = 9904.
            i.mi.dx = static_cast<LONG>((client.x * 65535 + w / 2) / (w - 1));
            i.mi.dy = static_cast<LONG>((client.y * 65535 + h / 2) / (h - 1));
        }
        in[0].mi.mouseData = in[1].mi.mouseData = button;
        in[0].mi.dwFlags = MOUSEEVENTF_XDOWN | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        in[1].mi.dwFlags = MOUSEEVENTF_XUP | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        in[2].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        // The third input has no button, only the marker, and comes last so that press and release
        // are through the hooks before it.
        in[2].mi.dwExtraInfo = kMarker;
        // Reset before sending; a flag left from an earlier click would end the wait at once.
        g_marked = false;
        ASSERT_EQ(SendInput(3, in, sizeof(INPUT)), 3u);
        // However loaded the machine, the click is judged only once it went
        // through every hook.
        ASSERT_TRUE(zt::PumpUntil([] { return g_marked; }, std::chrono::seconds(10))) << "the click never arrived";
    }
    POINT OverTab() { return POINT{250, 260}; }
    // The window that a point of the client area shows.
    HWND WindowAt(POINT client)
    {
        ClientToScreen(top_, &client);
        return WindowFromPoint(client);
    }
    // y 20 lies above the tab's top edge at 60, so this point hits the window's own UI.
    POINT OverUi() { return POINT{250, 20}; }

    HHOOK observer_ = nullptr;
    HWND top_ = nullptr;
};

TEST_F(BackGesture, TheBackButtonOverAnAgentTabReachesTheUiOnly)
{
    ASSERT_EQ(Error("tab.agentMode", {{"tabId", id_}, {"on", true}}), "");
    ASSERT_NE(app::tb::g_backHook, nullptr);
    ASSERT_EQ(app::tb::FindTab(id_)->placement, 1);
    const HWND under = WindowAt(OverTab());
    // The page's own child windows may lie over the host, so a descendant of it counts as well.
    // Without this check, another window on top would make the click prove nothing.
    ASSERT_TRUE(under == app::tb::FindTab(id_)->host || IsChild(app::tb::FindTab(id_)->host, under))
        << "the tab is under the point";

    Click(OverTab(), XBUTTON1);
    // Press and release together make one event, not two.
    EXPECT_EQ(Events("tab.backGesture"), (std::vector<json>{{{"tabId", id_}}}));
    EXPECT_TRUE(g_passed.empty()) << "press and release are kept from the page";

    // The forward button and the back button over the UI pass untouched.
    Click(OverTab(), XBUTTON2);
    Click(OverUi(), XBUTTON1);
    // The whole list is compared in order, so a lost release or a swapped button would show as
    // well.
    EXPECT_EQ(g_passed, (std::vector<std::pair<WPARAM, WORD>>{{WM_XBUTTONDOWN, XBUTTON2},
                                                              {WM_XBUTTONUP, XBUTTON2},
                                                              {WM_XBUTTONDOWN, XBUTTON1},
                                                              {WM_XBUTTONUP, XBUTTON1}}));
    EXPECT_EQ(Events("tab.backGesture").size(), 1u);
}

TEST_F(BackGesture, AnOrdinaryOrParkedTabKeepsItsBackButton)
{
    // An agent-mode tab must exist, or there would be no hook and every click would pass anyway.
    // It is not the active tab, so the pointer is over an ordinary one.
    const std::string agent = zt::CreateTab(win_);
    ASSERT_EQ(Error("tab.agentMode", {{"tabId", agent}, {"on", true}}), "");
    ASSERT_EQ(app::tb::FindTab(agent)->placement, 2) << "an inactive agent tab is parked";
    Click(OverTab(), XBUTTON1); // over the ordinary active tab
    EXPECT_EQ(g_passed.size(), 2u);
    EXPECT_TRUE(Events("tab.backGesture").empty());

    // The parked tab's window under the point, as on a monitor that lies
    // where tabs are parked: it is still parked, and the button passes.
    const HWND parked = app::tb::FindTab(agent)->host;
    RECT over{};
    GetWindowRect(app::tb::FindTab(id_)->host, &over);
    // SetWindowPos places a child window in its parent's coordinates, so the active tab's screen
    // rectangle is converted for the parked tab's parent first.
    MapWindowPoints(nullptr, GetParent(parked), reinterpret_cast<POINT*>(&over), 2);
    SetWindowPos(parked, HWND_TOP, over.left, over.top, over.right - over.left, over.bottom - over.top, SWP_NOACTIVATE);
    const HWND under = WindowAt(OverTab());
    ASSERT_TRUE(under == parked || IsChild(parked, under)) << "the parked tab is under the point";
    // The window was moved behind the program's back, so its record still says parked. The hook
    // has to go by that placement and not just by the window under the pointer.
    ASSERT_EQ(app::tb::FindTab(agent)->placement, 2);
    // Drops the two events of the first click, so the 2 expected below belong to this one.
    g_passed.clear();
    Click(OverTab(), XBUTTON1);
    EXPECT_EQ(g_passed.size(), 2u) << "press and release reach the page";
    EXPECT_TRUE(Events("tab.backGesture").empty());
}

TEST_F(BackGesture, TheHookLivesWhileATabIsInAgentMode)
{
    const std::string second = zt::CreateTab(win_);
    ASSERT_EQ(Error("tab.agentMode", {{"tabId", id_}, {"on", true}}), "");
    const HHOOK hook = app::tb::g_backHook;
    ASSERT_NE(hook, nullptr);
    ASSERT_EQ(Error("tab.agentMode", {{"tabId", second}, {"on", true}}), "");
    // The same handle shows that the second tab neither added a hook nor replaced the first.
    EXPECT_EQ(app::tb::g_backHook, hook) << "one hook for all";
    ASSERT_EQ(Error("tab.agentMode", {{"tabId", second}, {"on", false}}), "");
    // One agent-mode tab is left, so the hook has to stay until that one leaves too.
    EXPECT_EQ(app::tb::g_backHook, hook);
    ASSERT_EQ(Error("tab.agentMode", {{"tabId", id_}, {"on", false}}), "");
    EXPECT_EQ(app::tb::g_backHook, nullptr) << "the last agent tab left agent mode";

    // Every other way the last agent-mode tab goes takes the hook with it.
    const int other = zt::OpenBrowserWindow();
    // The case that closes the window must come last: it destroys the window that tab.moveTo uses
    // as its target.
    const struct
    {
        const char* cmd; // from the tab's window; null: the window closes
        int window;      // where the agent-mode tab is made
    } cases[] = {{"tab.close", win_}, {"tab.detach", win_}, {"tab.moveTo", win_}, {nullptr, other}};
    for (const auto& c : cases)
    {
        const std::string how = c.cmd ? c.cmd : "window closed";
        const std::string agent = zt::CreateTab(c.window);
        ASSERT_EQ(Error("tab.agentMode", {{"tabId", agent}, {"on", true}}, c.window), "") << how;
        // Checked in every round, so the null below means that this case removed the hook, not
        // that it was never installed.
        ASSERT_NE(app::tb::g_backHook, nullptr) << how;
        if (c.cmd)
            ASSERT_EQ(Error(c.cmd, {{"tabId", agent}, {"windowId", other}}, c.window), "") << how;
        else
            DestroyWindow(app::WindowHwnd(c.window));
        // No pump comes in between: DestroyWindow delivers its messages before it returns, so the
        // hook must be gone by then.
        EXPECT_EQ(app::tb::g_backHook, nullptr) << how;
    }
}

} // namespace
