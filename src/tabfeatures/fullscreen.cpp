// Page full screen and the back-button gesture. A page that puts an element
// into full screen turns its window into a borderless pop-up over the whole
// monitor until it leaves, or its tab is removed, detached or moved. While a
// tab is in agent mode a low-level mouse hook keeps the back side button from
// agent-mode pages and tells the UI instead.
#include "tabfeatures/features.h"

#include "core/window.h"

namespace app::tb
{

HHOOK g_backHook = nullptr;

namespace
{

constexpr LONG_PTR kFrameBits = WS_POPUP | WS_OVERLAPPEDWINDOW;

void EnterFullScreen(HWND top, WinTabs& wt, const std::string& id)
{
    if (!wt.fullScreenTab.empty())
    {
        // Switching tabs inside full screen keeps what the first entry saved.
        wt.fullScreenTab = id;
        return;
    }
    wt.savedStyle = GetWindowLongPtrW(top, GWL_STYLE);
    wt.savedPlacement = WINDOWPLACEMENT{};
    wt.savedPlacement.length = sizeof(WINDOWPLACEMENT);
    GetWindowPlacement(top, &wt.savedPlacement);
    wt.fullScreenTab = id;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(top, MONITOR_DEFAULTTONEAREST), &monitor);
    SetWindowLongPtrW(top, GWL_STYLE, (wt.savedStyle & ~kFrameBits) | WS_POPUP);
    const RECT& r = monitor.rcMonitor;
    SetWindowPos(top, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
}

// The tab the back button acts on at this screen point, or null.
Tab* AgentTabAt(POINT point)
{
    const HWND under = WindowFromPoint(point);
    if (!under)
        return nullptr;
    for (const auto& [id, tab] : g_tabs)
        if (!tab->closing && tab->agentMode && !tab->background && tab->placement == 1 && tab->host &&
            (under == tab->host || IsChild(tab->host, under)))
            return tab.get();
    return nullptr;
}

} // namespace

void OnFullScreenChanged(const std::string& tabId)
{
    Tab* tab = FindTab(tabId);
    if (!tab || tab->background)
        return;
    BOOL contains = FALSE;
    if (FAILED(tab->webview->get_ContainsFullScreenElement(&contains)))
        return;
    const int win = tab->window;
    WinTabs& wt = WinOf(win);
    const HWND top = WindowHwnd(win);
    if (!top)
        return;
    if (contains)
    {
        if (wt.activeTab != tabId)
            return;
        EnterFullScreen(top, wt, tabId);
        EmitTo(win, "tab.fullscreen", json{{"on", true}, {"tabId", tabId}});
    }
    else if (wt.fullScreenTab == tabId)
    {
        ExitFullScreen(win);
        EmitTo(win, "tab.fullscreen", json{{"on", false}, {"tabId", tabId}});
    }
    Defer([win] { ApplyLayout(win); });
}

void ExitFullScreen(int win)
{
    WinTabs& wt = WinOf(win);
    if (wt.fullScreenTab.empty())
        return;
    wt.fullScreenTab.clear();
    if (const HWND top = WindowHwnd(win))
    {
        SetWindowLongPtrW(top, GWL_STYLE, wt.savedStyle);
        SetWindowPlacement(top, &wt.savedPlacement);
        SetWindowPos(top, nullptr, 0, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
    }
    Defer([win] { ApplyLayout(win); });
}

void UpdateBackHook()
{
    for (const auto& [id, tab] : g_tabs)
        if (!tab->closing && tab->agentMode)
        {
            if (!g_backHook)
                g_backHook = SetWindowsHookExW(WH_MOUSE_LL, BackHookProc, GetModuleHandleW(nullptr), 0);
            return;
        }
    if (g_backHook)
    {
        UnhookWindowsHookEx(g_backHook);
        g_backHook = nullptr;
    }
}

// Runs on the UI thread between its messages for every mouse event of the
// desktop: anything but the back button passes at once.
LRESULT CALLBACK BackHookProc(int code, WPARAM wp, LPARAM lp)
{
    const auto* info = reinterpret_cast<const MSLLHOOKSTRUCT*>(lp);
    if (code != HC_ACTION || (wp != WM_XBUTTONDOWN && wp != WM_XBUTTONUP) || !info ||
        HIWORD(info->mouseData) != XBUTTON1)
        return CallNextHookEx(g_backHook, code, wp, lp);
    Tab* tab = AgentTabAt(info->pt);
    if (!tab)
        return CallNextHookEx(g_backHook, code, wp, lp);
    if (wp == WM_XBUTTONUP)
    {
        const int win = tab->window;
        const std::string id = tab->id;
        Defer([win, id] { EmitTo(win, "tab.backGesture", json{{"tabId", id}}); });
    }
    return 1;
}

} // namespace app::tb
