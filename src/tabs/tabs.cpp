// The tab engine's module: the fourteen "tab.*" commands with which the UI of
// each window drives its tabs, including moving a tab to a new window or to
// another one.
#include "tabs/tabs.h"

#include "core/window.h"
#include "tabs/page.h"

#include <algorithm>
#include <cmath>

namespace app::tb
{

namespace
{

// Takes a tab out of its window before a move: it leaves agent mode (the
// back-button hook goes with the last agent-mode tab), page full screen and
// the active slot, and is hidden.
void ExtractTab(Tab* tab)
{
    const int win = tab->window;
    WinTabs& wt = WinOf(win);
    // Cleared before UpdateBackHook runs, so this tab no longer counts as an agent-mode tab there.
    tab->agentMode = false;
    tab->popups.reset();
    UpdateBackHook();
    if (wt.fullScreenTab == tab->id)
        ExitFullScreen(win);
    WinTabs& again = WinOf(win);
    // A move of a tab that is not the active one leaves the active slot alone, so the window goes
    // on showing the same tab.
    if (again.activeTab == tab->id)
        again.activeTab.clear();
    HideTab(tab);
    ApplyLayout(win);
}

// The reply comes from the completion callback, which holds its own copy of the call. An absent or
// empty url is fine for a visible tab, which then opens without navigating, while a background tab
// is refused without one.
void TabCreate(Call& call)
{
    const std::string url = Has(call.args, "url") ? S16(call.args, "url", 8192, 0) : std::string();
    const bool background = Bool(call.args, "background", false);
    if (background)
    {
        if (url.empty() || !IsHttp(url))
            throw BridgeError("보이지 않는 탭은 http(s) 주소가 필요합니다");
        CreateBackground(call.window, url,
                         [call](Tab* tab, const std::string& error)
                         {
                             if (tab)
                                 call.ok(json{{"tabId", tab->id}});
                             else
                                 call.fail(error);
                         });
        return;
    }
    if (!url.empty() && !IsAllowedTopLevel(url))
        throw BridgeError("열 수 없는 주소입니다");
    const bool inPrivate = Bool(call.args, "private", false);
    CreateTab(call.window, inPrivate, false,
              [call, url](Tab* tab, const std::string& error)
              {
                  if (!tab)
                  {
                      call.fail(error);
                      return;
                  }
                  // Taken before the mark, which overwrites the navigation id and progress. If
                  // Navigate fails, the tab is still reported as created and keeps its unmarked
                  // state.
                  const ShownPage shown = ShownPageOf(tab);
                  if (!url.empty() && SUCCEEDED(tab->webview->Navigate(W(url).c_str())))
                      MarkNavigationAsked(tab, shown);
                  call.ok(json{{"tabId", tab->id}});
              });
}

// Looks the tab up with FindTabAny rather than GetTab, so a tab that is not ready yet can be
// closed too. GetTab would also tie the call to the tab, and the removal would then fail it before
// call.ok is reached. That leaves the window and closing checks to be made here.
void TabClose(Call& call)
{
    Tab* tab = FindTabAny(S16(call.args, "tabId", 32, 1));
    if (!tab || tab->closing || tab->window != call.window)
        throw BridgeError("없는 탭");
    RemoveTab(tab);
    ApplyLayout(call.window);
    call.ok();
}

void TabActivate(Call& call)
{
    Tab* tab = GetTab(call);
    if (tab->background)
        throw BridgeError("보이지 않는 탭입니다(tab.reveal 먼저)");
    WinOf(call.window).activeTab = tab->id;
    ApplyLayout(call.window);
    call.ok();
}

// The scheme is checked before any state changes, so a refused address leaves the page's state as
// it was and only reports "tab.blocked".
void TabNavigate(Call& call)
{
    Tab* tab = GetTab(call);
    const std::string url = S16(call.args, "url", 8192, 1);
    if (!IsAllowedTopLevel(url))
    {
        EmitBlocked(tab, url, "scheme");
        throw BridgeError("열 수 없는 주소입니다");
    }
    tab->crashed = false;
    // The snapshot must precede ResetLoaded, which clears the loaded and loadOk flags it saves.
    // When an earlier request is still waiting to start, ShownPageOf hands back that request's
    // snapshot, so a chain of requests still leads back to the page really shown.
    const ShownPage shown = ShownPageOf(tab);
    ResetLoaded(tab);
    const std::string id = tab->id;
    if (FAILED(tab->webview->Navigate(W(url).c_str())))
        throw BridgeError("주소 형식 오류");
    MarkNavigationAsked(tab, shown);
    WinTabs& wt = WinOf(call.window);
    // Focus is requested only for the active tab; navigating another one must not pull the focus
    // to it.
    if (wt.activeTab == id)
        wt.focusPending = true;
    ApplyLayout(call.window);
    call.ok();
}

// Having nothing to go back to is no error: the call succeeds and the tab's state stays untouched.
// The loaded flags are reset only once the runtime has said that a step back exists.
void TabBack(Call& call)
{
    Tab* tab = GetTab(call);
    BOOL can = FALSE;
    if (SUCCEEDED(tab->webview->get_CanGoBack(&can)) && can)
    {
        const ShownPage shown = ShownPageOf(tab);
        ResetLoaded(tab);
        if (SUCCEEDED(tab->webview->GoBack()))
            MarkNavigationAsked(tab, shown);
    }
    call.ok();
}

void TabForward(Call& call)
{
    Tab* tab = GetTab(call);
    BOOL can = FALSE;
    if (SUCCEEDED(tab->webview->get_CanGoForward(&can)) && can)
    {
        const ShownPage shown = ShownPageOf(tab);
        ResetLoaded(tab);
        if (SUCCEEDED(tab->webview->GoForward()))
            MarkNavigationAsked(tab, shown);
    }
    call.ok();
}

// The plain reload is marked as asked for and answered at once. With noCache the reload goes
// through DevTools instead, carries no such mark, and the call is answered only when that command
// completes.
void TabReload(Call& call)
{
    Tab* tab = GetTab(call);
    tab->crashed = false;
    const ShownPage shown = ShownPageOf(tab);
    ResetLoaded(tab);
    if (Bool(call.args, "noCache", false))
    {
        CdpCore(tab->webview.get(), "Page.reload", json{{"ignoreCache", true}},
                [call](const json&, const std::string& error)
                {
                    if (error.empty())
                        call.ok();
                    else
                        call.fail("실패: " + error);
                });
        return;
    }
    if (SUCCEEDED(tab->webview->Reload()))
        MarkNavigationAsked(tab, shown);
    call.ok();
}

void TabStop(Call& call)
{
    Tab* tab = GetTab(call);
    // Kept because the pointer may not outlast Stop and StayOnPage; the tab is looked up again by
    // id before its state is sent.
    const std::string id = tab->id;
    tab->webview->Stop();
    // A navigation asked for and not yet under way may never start now: the
    // tab is its page again (one that does start marks the tab anew).
    StayOnPage(id);
    if (Tab* still = FindTab(id))
        EmitState(still);
    call.ok();
}

void TabZoom(Call& call)
{
    Tab* tab = GetTab(call);
    const double factor = N(call.args, "factor", 0.25, 5);
    if (tab->controller)
        tab->controller->put_ZoomFactor(factor);
    call.ok();
}

void TabPrint(Call& call)
{
    Tab* tab = GetTab(call);
    if (tab->background)
        throw BridgeError("보이는 탭만");
    // ShowPrintUI belongs to ICoreWebView2_16, so a runtime without that interface ends in the
    // same error as a failed call.
    auto v16 = Try<ICoreWebView2_16>(tab->webview);
    if (!v16 || FAILED(v16->ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND_BROWSER)))
        throw BridgeError("인쇄를 열지 못했습니다");
    call.ok();
}

// Every argument is read and checked before the window's record is written, so a rejected call
// leaves the old layout whole.
void TabLayout(Call& call)
{
    const double x = N(call.args, "x", -100000, 100000);
    const double y = N(call.args, "y", -100000, 100000);
    const double width = N(call.args, "width", 0, 100000);
    const double height = N(call.args, "height", 0, 100000);
    const bool visible = Bool(call.args, "visible", true);
    WinTabs& wt = WinOf(call.window);
    wt.x = x;
    wt.y = y;
    wt.width = width;
    wt.height = height;
    wt.visible = visible;
    if (const HWND top = WindowHwnd(call.window))
    {
        RECT client{};
        GetClientRect(top, &client);
        // The client size is in pixels and the layout in DIPs, hence the division. At scale 1.5 a
        // client width of 1500 is 1000 DIPs, so x 200 and width 700 leave a right margin of 100,
        // and width 900 gives -100.
        const double scale = WindowScale(call.window);
        // Not clamped: a rectangle wider than the client area keeps growing
        // with the window.
        wt.rightMargin = client.right / scale - (x + width);
        wt.bottomMargin = client.bottom / scale - (y + height);
        wt.marginsKnown = true;
    }
    ApplyLayout(call.window);
    call.ok();
}

void TabAgentMode(Call& call)
{
    Tab* tab = GetTab(call);
    if (!Has(call.args, "on"))
        throw BridgeError("on 없음");
    const bool on = Bool(call.args, "on", false);
    tab->agentMode = on;
    // Each switch to on starts a fresh counter at zero, even if the mode was on already; code
    // still holding the earlier pointer keeps counting on the old one.
    tab->popups = on ? std::make_shared<int>(0) : nullptr;
    ApplyLayout(call.window);
    UpdateBackHook();
    call.ok();
}

void TabDetach(Call& call)
{
    Tab* tab = GetTab(call);
    if (tab->background)
        throw BridgeError("보이는 탭만");
    POINT position{};
    bool positioned = false;
    if (Has(call.args, "x") && Has(call.args, "y"))
    {
        const double x = N(call.args, "x", -100000, 100000);
        const double y = N(call.args, "y", -100000, 100000);
        const double s = WindowScale(call.window);
        // With x 500, y 200 and scale 1.5 the window goes to 570, 279. An x below 120 or y below
        // 14 would turn negative and is held at 0.
        position.x = static_cast<LONG>(std::lround(std::max((x - 120) * s, 0.0)));
        position.y = static_cast<LONG>(std::lround(std::max((y - 14) * s, 0.0)));
        positioned = true;
    }
    const std::string id = tab->id;
    ExtractTab(tab);
    // Set before OpenWindow, so the tab already counts as in transit while the new window is being
    // made. Only the failure path below clears it here.
    if (Tab* t = FindTabAny(id))
        t->inTransit = true;
    const int fresh = OpenWindow({id}, positioned ? &position : nullptr);
    tab = FindTabAny(id);
    if (!tab)
    {
        call.ok();
        return;
    }
    // Zero means that no window was opened: the tab then keeps its old owner, whose layout is
    // applied again.
    if (fresh != 0)
    {
        tab->window = fresh;
        call.ok();
        return;
    }
    tab->inTransit = false;
    ApplyLayout(call.window);
    throw BridgeError("새 창을 열지 못했습니다");
}

void TabMoveTo(Call& call)
{
    Tab* tab = GetTab(call);
    // The upper bound is the largest int, so the cast cannot overflow.
    const int target = static_cast<int>(N(call.args, "windowId", 0, 2147483647));
    if (target == call.window || !WindowHwnd(target))
        throw BridgeError("그 창이 없음");
    if (tab->background)
        throw BridgeError("보이는 탭만");
    const std::string id = tab->id;
    ExtractTab(tab);
    tab = FindTabAny(id);
    if (!tab || !Reparent(tab, target))
    {
        ApplyLayout(call.window);
        throw BridgeError("옮기지 못했습니다");
    }
    // The owner changes before any event goes out, because EmitState addresses the window in the
    // record. "tab.adopted" precedes the state so that the target UI knows the tab id first.
    tab->window = target;
    WinOf(target).activeTab = id;
    EmitTo(target, "tab.adopted",
           json{{"tabId", id}, {"url", T16(tab->url, 8192)}, {"title", TitleOf(tab)}, {"private", tab->inPrivate}});
    // Zero makes the throttle gap count as elapsed, so the new window gets the state at once,
    // unless a delayed event is already pending; that one reads the new owner when it fires.
    tab->lastStateTick = 0;
    EmitState(tab);
    ApplyLayout(target);
    Defer([target] { WindowActivate(target); });
    call.ok();
}

void Init()
{
    Register("tab.create", TabCreate);
    Register("tab.close", TabClose);
    Register("tab.activate", TabActivate);
    Register("tab.navigate", TabNavigate);
    Register("tab.back", TabBack);
    Register("tab.forward", TabForward);
    Register("tab.reload", TabReload);
    Register("tab.stop", TabStop);
    Register("tab.zoom", TabZoom);
    Register("tab.print", TabPrint);
    Register("tab.layout", TabLayout);
    Register("tab.agentMode", TabAgentMode);
    Register("tab.detach", TabDetach);
    Register("tab.moveTo", TabMoveTo);
}

// Constructing this object during static initialization is what passes Init on; nothing else here
// refers to it.
const Module reg("tabs", Init);

} // namespace

} // namespace app::tb
