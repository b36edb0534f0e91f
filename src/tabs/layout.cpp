// Tab layout inside a window, off-screen parking of background and agent-mode
// tabs, moving a tab's host into another window, and the window-life hooks
// the window shell calls.
#include "tabs/tabs.h"

#include "core/handle.h"
#include "core/hooks.h"
#include "core/window.h"

#include <algorithm>
#include <cmath>

namespace app::tb
{

namespace
{

// Nearest integer, halves away from zero.
int Round(double v)
{
    return static_cast<int>(std::lround(v));
}

// Placement is 0 for hidden, 1 for shown in the window and 2 for parked off-screen. The
// controller's bounds start at 0,0 because they are relative to the host window, not to the
// top-level one.
void PlaceAt(Tab* tab, HWND after, int left, int top, int width, int height, int placement)
{
    // A layout that rounds down to nothing still gets a 1 by 1 host.
    width = std::max(width, 1);
    height = std::max(height, 1);
    SetWindowPos(tab->host, after, left, top, width, height, SWP_SHOWWINDOW | SWP_NOACTIVATE);
    if (tab->controller)
    {
        tab->controller->put_Bounds(RECT{0, 0, width, height});
        // Only a hidden tab needs its view switched on. The old placement must be read before it
        // is overwritten below.
        if (tab->placement == 0)
            tab->controller->put_IsVisible(TRUE);
    }
    tab->placement = placement;
}

} // namespace

void HideTab(Tab* tab)
{
    if (tab->placement == 0)
        return;
    if (tab->controller)
        tab->controller->put_IsVisible(FALSE);
    ShowWindow(tab->host, SW_HIDE);
    tab->placement = 0;
}

// Sorts each settled tab of the window into parked, full screen, in its content rectangle, or
// hidden. Tabs not ready, closing or in transit are left as they are.
void ApplyLayout(int win)
{
    const HWND top = WindowHwnd(win);
    if (!top)
        return;
    WinTabs& wt = WinOf(win);
    const double scale = WindowScale(win);
    RECT client{};
    GetClientRect(top, &client);
    std::vector<std::string> ids;
    for (const auto& [id, tab] : g_tabs)
        if (tab->window == win && tab->ready && !tab->closing && !tab->inTransit)
            ids.push_back(id);
    // Works from ids and looks each one up again, so a tab that went away during an earlier step
    // is skipped.
    for (const std::string& id : ids)
    {
        Tab* tab = FindTabAny(id);
        if (!tab)
            continue;
        const bool active = wt.activeTab == id;
        // Background tabs are parked even when active. An agent-mode tab is parked only while it
        // is neither active nor full screen, and parking keeps its view visible where HideTab
        // would switch it off.
        if (tab->background || (tab->agentMode && !active && wt.fullScreenTab != id))
        {
            PlaceOffscreen(tab);
            continue;
        }
        RECT r{};
        if (active && wt.fullScreenTab == id)
            r = client;
        else if (active && wt.visible && wt.width >= 1 && wt.height >= 1)
            r = RECT{Round(wt.x * scale), Round(wt.y * scale), Round((wt.x + wt.width) * scale),
                     Round((wt.y + wt.height) * scale)};
        else
        {
            HideTab(tab);
            continue;
        }
        PlaceAt(tab, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top, 1);
        if (wt.focusPending)
        {
            // Cleared before the focus moves, so one request is served once, by the first tab
            // placed in the window.
            wt.focusPending = false;
            if (tab->controller)
                tab->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        }
    }
}

void PlaceOffscreen(Tab* tab)
{
    const double s = WindowScale(tab->window);
    const int left = Round(-4000 * s);
    // At scale 1.5 the edges are -6000 and -4080, giving a host 1920 wide and 1350 high.
    const int right = Round(1280 * s + (-4000 * s));
    PlaceAt(tab, HWND_BOTTOM, left, 0, right - left, Round(900 * s), 2);
}

// Moves the view to a new host under the given window. On failure the tab keeps its old host, and
// the callers here remove the tab.
bool Reparent(Tab* tab, int win)
{
    const HWND top = WindowHwnd(win);
    if (!top || !tab->controller)
        return false;
    UniqueWindow fresh(CreateHost(top));
    if (!fresh)
        return false;
    tab->controller->put_IsVisible(FALSE);
    if (FAILED(tab->controller->put_ParentWindow(fresh.get())))
        return false;
    // The old host is destroyed only after the controller has left it, as destroying a window
    // destroys its children too.
    UniqueWindow old(tab->host);
    tab->host = fresh.release();
    // Counts as hidden, so the next PlaceAt makes the view visible again.
    tab->placement = 0;
    old.reset();
    tab->controller->NotifyParentWindowPositionChanged();
    return true;
}

} // namespace app::tb

namespace app
{

using namespace tb;

void TabsOnResize(int win)
{
    WinTabs& wt = WinOf(win);
    const HWND top = WindowHwnd(win);
    if (top && wt.marginsKnown)
    {
        RECT client{};
        GetClientRect(top, &client);
        const double scale = WindowScale(win);
        // Margins are in unscaled units: 1500 pixels at scale 1.5 are 1000, less x 200 and margin
        // 50 leaves 750. A result below 1 makes ApplyLayout hide the tab.
        wt.width = std::max(client.right / scale - wt.x - wt.rightMargin, 0.0);
        wt.height = std::max(client.bottom / scale - wt.y - wt.bottomMargin, 0.0);
    }
    ApplyLayout(win);
}

void TabsOnMoved(int win)
{
    const HWND top = WindowHwnd(win);
    if (!top)
        return;
    // Matches on the host's actual parent, so a tab already assigned elsewhere but still hosted
    // here is told as well.
    for (const auto& [id, tab] : g_tabs)
        if (tab->controller && tab->host && GetParent(tab->host) == top)
            tab->controller->NotifyParentWindowPositionChanged();
}

namespace
{

// Removes every tab the window owns, whatever its state. Ids first: a removal
// may remove other tabs (hooks run).
void RemoveTabsOf(int win)
{
    std::vector<std::string> owned;
    for (const auto& [id, tab] : g_tabs)
        if (tab->window == win)
            owned.push_back(id);
    for (const std::string& id : owned)
        if (Tab* tab = FindTabAny(id))
            RemoveTab(tab);
}

} // namespace

void TabsOnWindowClosing(int win)
{
    const HWND top = WindowHwnd(win);
    std::vector<std::string> borrowed;
    // Collected before any removal: these tabs belong to another window, but their hosts would be
    // destroyed along with this one.
    for (const auto& [id, tab] : g_tabs)
        if (tab->window != win && top && tab->host && GetParent(tab->host) == top)
            borrowed.push_back(id);
    WinOf(win).fullScreenTab.clear();
    RemoveTabsOf(win);
    // Tabs detached from this window and not yet adopted go on to their new one.
    for (const std::string& id : borrowed)
    {
        Tab* tab = FindTabAny(id);
        if (!tab)
            continue;
        if (tab->ready && Reparent(tab, tab->window))
        {
            tab->inTransit = false;
            ApplyLayout(tab->window);
        }
        else
            RemoveTab(tab);
    }
    // Comes last because WinOf creates a missing record, as any earlier step using it would.
    g_wt.erase(win);
}

void TabsOnUiReloaded(int win)
{
    RemoveTabsOf(win);
    WinOf(win).visible = false;
}

std::string TabsActiveTitle(int win)
{
    Tab* tab = FindTab(WinOf(win).activeTab);
    if (!tab)
        return {};
    wchar_t* raw = nullptr;
    return SUCCEEDED(tab->webview->get_DocumentTitle(&raw)) ? Take(raw) : Take(nullptr);
}

bool TabsFullScreen(int win)
{
    // Uses find rather than WinOf, so that asking does not create a record.
    const auto it = g_wt.find(win);
    return it != g_wt.end() && !it->second.fullScreenTab.empty();
}

std::vector<std::string> TabsAnnounceAdopted(int win, const std::vector<std::string>& tabIds)
{
    std::vector<std::string> adopted;
    for (const std::string& id : tabIds)
    {
        Tab* tab = FindTab(id);
        if (!tab || tab->window != win)
            continue;
        if (tab->inTransit)
        {
            // Only a tab in transit needs a new host. One that cannot get it is removed and left
            // out of the returned list.
            if (!Reparent(tab, win))
            {
                RemoveTab(tab);
                continue;
            }
            tab->inTransit = false;
        }
        adopted.push_back(id);
    }
    if (adopted.empty())
        return adopted;
    WinOf(win).activeTab = adopted.front();
    // The delayed step holds ids, not pointers, and checks the window again, since a tab may be
    // removed or moved before it runs.
    After(300,
          [win, adopted]
          {
              for (const std::string& id : adopted)
                  if (Tab* tab = FindTab(id); tab && tab->window == win)
                  {
                      tab->lastStateTick = 0;
                      EmitState(tab);
                  }
              ApplyLayout(win);
          });
    return adopted;
}

} // namespace app
