// The tab registry: every tab of every window, the per-window layout records,
// the lookups and accessors, and the hook lists other subsystems follow tabs by.
#include "tabs/tabs.h"

#include "core/window.h"

namespace app::tb
{

std::map<std::string, std::unique_ptr<Tab>> g_tabs;
std::map<int, WinTabs> g_wt;
std::vector<std::function<void(const std::string&)>> g_onCreated;
std::vector<std::function<void(const std::string&, bool)>> g_onNav;
std::vector<std::function<void(const std::string&)>> g_onClosed;
int g_tabSeq = 0;

std::map<std::string, std::unique_ptr<Tab>>* Tabs()
{
    return &g_tabs;
}

Tab* FindTabAny(const std::string& id)
{
    const auto it = g_tabs.find(id);
    return it == g_tabs.end() ? nullptr : it->second.get();
}

Tab* FindTab(const std::string& id)
{
    Tab* tab = FindTabAny(id);
    return tab && tab->ready && !tab->closing && tab->webview ? tab : nullptr;
}

WinTabs& WinOf(int win)
{
    return g_wt[win];
}

Tab* GetTab(const Call& call)
{
    const std::string id = S16(call.args, "tabId", 32, 1);
    Tab* tab = FindTab(id);
    if (!tab || tab->window != call.window)
        throw BridgeError("없는 탭");
    HoldCall(tab, call);
    return tab;
}

namespace
{

bool Settled(const Tab::HeldCall& held)
{
    return *held.delivered || held.state->answered.load();
}

} // namespace

void HoldCall(Tab* tab, const Call& call)
{
    if (!tab || !call.state)
        return;
    // Most calls are answered before their handler returns: they go at the
    // next one, so the list holds little more than the calls still waiting.
    std::erase_if(tab->calls, Settled);
    // The reply runs on this thread, so the wrapper is in place before any
    // answer can reach it. It marks the call as answered for good: whoever
    // delivers replies may take the answer flag back.
    auto delivered = std::make_shared<bool>(false);
    call.state->reply = [inner = std::move(call.state->reply), delivered](const std::string& text)
    {
        *delivered = true;
        if (inner)
            inner(text);
    };
    tab->calls.push_back({call.state, std::move(delivered)});
}

void ReleaseCall(Tab* tab, const Call& call)
{
    if (tab)
        std::erase_if(tab->calls, [&](const Tab::HeldCall& held) { return held.state == call.state; });
}

void FailHeldCalls(Tab* tab)
{
    if (!tab)
        return;
    auto held = std::move(tab->calls);
    tab->calls.clear();
    for (auto& entry : held)
    {
        if (Settled(entry))
            continue;
        Call call;
        call.state = std::move(entry.state);
        call.fail("없는 탭");
    }
}

namespace
{

// Hooks registered while a list runs wait for the next run; a hook that
// throws does not keep the later ones from running.
template <typename List, typename... Args>
void RunHooks(const List& list, bool needsTab, const char* failure, const std::string& id, Args... args)
{
    const List copy = list;
    for (const auto& hook : copy)
    {
        if (needsTab && !FindTab(id))
            return;
        try
        {
            hook(id, args...);
        }
        catch (const std::exception&)
        {
            Log(failure);
        }
    }
}

} // namespace

void RunCreatedHooks(const std::string& id)
{
    RunHooks(g_onCreated, true, "tab created hook failed", id);
}

void RunNavHooks(const std::string& id, bool ok)
{
    RunHooks(g_onNav, true, "tab nav hook failed", id, ok);
}

void RunClosedHooks(const std::string& id)
{
    RunHooks(g_onClosed, false, "tab closed hook failed", id);
}

} // namespace app::tb

namespace app
{

using tb::FindTab;

ICoreWebView2* TabCore(const std::string& tabId)
{
    tb::Tab* tab = FindTab(tabId);
    if (!tab)
        throw BridgeError("없는 탭");
    return tab->webview.get();
}

int TabOwner(const std::string& tabId)
{
    const tb::Tab* tab = FindTab(tabId);
    return tab ? tab->window : 0;
}

bool TabIsBackground(const std::string& tabId)
{
    const tb::Tab* tab = FindTab(tabId);
    return tab && tab->background;
}

std::string TabUrl(const std::string& tabId)
{
    const tb::Tab* tab = FindTab(tabId);
    return tab ? tab->url : std::string();
}

std::string ActiveTab(int win)
{
    const auto it = tb::g_wt.find(win);
    if (it == tb::g_wt.end() || !FindTab(it->second.activeTab))
        return {};
    return it->second.activeTab;
}

bool TabIsAgentMode(const std::string& tabId)
{
    const tb::Tab* tab = FindTab(tabId);
    return tab && tab->agentMode;
}

bool TabIsPrivate(const std::string& tabId)
{
    const tb::Tab* tab = FindTab(tabId);
    return tab && tab->inPrivate;
}

bool TabIsShown(const std::string& tabId)
{
    const tb::Tab* tab = FindTab(tabId);
    if (!tab || tab->background || tab->inTransit)
        return false;
    const HWND top = WindowHwnd(tab->window);
    if (!top || IsIconic(top))
        return false;
    const auto it = tb::g_wt.find(tab->window);
    return it != tb::g_wt.end() && it->second.activeTab == tabId && it->second.visible;
}

void HoldCallForTab(const std::string& tabId, const Call& call)
{
    tb::HoldCall(FindTab(tabId), call);
}

void OnTabCreated(std::function<void(const std::string&)> fn)
{
    tb::g_onCreated.push_back(std::move(fn));
}

void OnTabNavigationCompleted(std::function<void(const std::string&, bool)> fn)
{
    tb::g_onNav.push_back(std::move(fn));
}

void OnTabClosed(std::function<void(const std::string&)> fn)
{
    tb::g_onClosed.push_back(std::move(fn));
}

} // namespace app
