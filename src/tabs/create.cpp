// Tab creation and removal: the host window that carries each tab's
// controller, the creation sequence (controller, settings, handlers, tab
// features, document script, or for a pop-up the document script, its
// hand-over and then the tab features; hooks, first layout) and the removal
// sequence.
#include "core/winclass.h"
#include "tabs/page.h"
#include "tabs/tabs.h"

#include "core/handle.h"
#include "core/profile.h"
#include "core/window.h"

namespace app::tb
{

namespace
{

constexpr wchar_t kHostClass[] = L"ZELTTabHost";
constexpr char kUaSuffix[] = " ZELTBrowser/0.1";
// Takes the web-message object away from pages: tab views never talk to the
// bridge, only the UI view does.
constexpr wchar_t kDocumentScript[] =
    L"(function(){try{var c=window.chrome;if(c&&('webview' in c)){delete c.webview;}}catch(e){}})();";

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wp, LPARAM lp)
{
    if (message == WM_SETFOCUS)
    {
        // Focus given to the host goes on into the page.
        for (const auto& [id, tab] : g_tabs)
            if (tab->host == window && tab->controller)
            {
                tab->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
                break;
            }
        return 0;
    }
    return DefWindowProcW(window, message, wp, lp);
}

void ApplySettings(ICoreWebView2* view)
{
    Ptr<ICoreWebView2Settings> settings;
    if (FAILED(view->get_Settings(settings.put())) || !settings)
        return;
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_AreDevToolsEnabled(IsDebugBuild() ? TRUE : FALSE);
    settings->put_IsStatusBarEnabled(TRUE);
    settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    if (auto s4 = Try<ICoreWebView2Settings4>(settings))
        s4->put_IsPasswordAutosaveEnabled(FALSE);
    AddUserAgentSuffix(settings.get());
}

} // namespace

void AddUserAgentSuffix(ICoreWebView2Settings* settings)
{
    if (auto s2 = Try<ICoreWebView2Settings2>(settings))
    {
        wchar_t* raw = nullptr;
        std::string ua = SUCCEEDED(s2->get_UserAgent(&raw)) ? Take(raw) : Take(nullptr);
        const std::string suffix = kUaSuffix;
        if (ua.size() < suffix.size() || ua.compare(ua.size() - suffix.size(), suffix.size(), suffix) != 0)
            s2->put_UserAgent(W(ua + suffix).c_str());
    }
}

namespace
{

void FailCreation(const std::string& id, const TabDone& done)
{
    if (Tab* tab = FindTabAny(id))
        RemoveTab(tab);
    done(nullptr, "탭을 만들지 못했습니다");
}

// The tab features (the blocker's request filters among them) and the
// shortcuts; false when they removed the tab. The handlers must not, but
// they are other people's code: look again before touching it.
bool AttachFeatures(const std::string& id, Tab* tab)
{
    ConfigurePhase2(tab);
    WireTabShortcuts(tab);
    const Tab* again = FindTabAny(id);
    return again && !again->closing;
}

// The last steps of creation, once the document script is in place. A view
// handed over as a new window gets its content there: the runtime takes the
// settings and document scripts a view has when it is handed over, but
// request filters and DevTools state only from then on. So the hand-over
// comes first, then the tab features and the shortcuts (a tab of its own
// got them before its document script, while that call was under way),
// then the tab-created hooks (whose DevTools set-up is the page channels and
// the rest).
void FinishCreation(const std::string& id, const TabDone& done, const TabHandOver& handOver)
{
    ProfileMark("tab.documentScript");
    Tab* tab = FindTabAny(id);
    if (!tab || tab->closing)
    {
        done(nullptr, "탭이 닫혔습니다");
        return;
    }
    if (handOver)
    {
        if (!handOver(tab))
        {
            FailCreation(id, done);
            return;
        }
        tab = FindTabAny(id);
        if (!tab || tab->closing || !AttachFeatures(id, tab))
        {
            done(nullptr, "탭이 닫혔습니다");
            return;
        }
        tab = FindTabAny(id);
    }
    tab->ready = true;
    RunCreatedHooks(id);
    tab = FindTab(id);
    if (!tab)
    {
        done(nullptr, "탭이 닫혔습니다");
        return;
    }
    ApplyLayout(tab->window);
    // The layout may not remove tabs, but look again rather than trust that.
    tab = FindTab(id);
    ProfileMark("tab.ready");
    if (tab)
        done(tab, "");
    else
        done(nullptr, "탭이 닫혔습니다");
}

HRESULT ControllerReady(const std::string& id, const TabDone& done, const TabHandOver& handOver, HRESULT result,
                        ICoreWebView2Controller* controller)
{
    Tab* tab = FindTabAny(id);
    if (!tab || tab->closing)
    {
        if (controller)
            controller->Close();
        done(nullptr, "탭이 닫혔습니다");
        return S_OK;
    }
    if (FAILED(result) || !controller)
    {
        FailCreation(id, done);
        return S_OK;
    }
    ProfileMark("tab.controller");
    tab->controller = Ptr<ICoreWebView2Controller>::Share(controller);
    controller->put_IsVisible(FALSE);
    if (FAILED(controller->get_CoreWebView2(tab->webview.put())) || !tab->webview)
    {
        FailCreation(id, done);
        return S_OK;
    }
    ApplySettings(tab->webview.get());
    Configure(tab);
    if (!handOver)
    {
        if (!AttachFeatures(id, tab))
        {
            done(nullptr, "탭이 닫혔습니다");
            return S_OK;
        }
        tab = FindTabAny(id);
    }
    const HRESULT added = tab->webview->AddScriptToExecuteOnDocumentCreated(
        kDocumentScript, Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                             [id, done, handOver](HRESULT, LPCWSTR)
                             {
                                 FinishCreation(id, done, handOver);
                                 return S_OK;
                             }));
    if (FAILED(added))
        FailCreation(id, done);
    return S_OK;
}

} // namespace

HWND CreateHost(HWND parent)
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!EnsureWindowClass(instance, kHostClass, HostProc, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))))
        return nullptr;
    return CreateWindowExW(0, kHostClass, L"", WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 1, 1, parent,
                           nullptr, instance, nullptr);
}

void CreateTab(int win, bool inPrivate, bool background, TabDone done)
{
    CreateTab(win, inPrivate, background, std::move(done), nullptr);
}

void CreateTab(int win, bool inPrivate, bool background, TabDone done, TabHandOver handOver)
{
    ICoreWebView2Environment* env = Env();
    const HWND top = WindowHwnd(win);
    if (!env || !top)
        throw BridgeError("준비 중");
    if (g_tabs.size() >= kMaxTabs)
        throw BridgeError("탭이 너무 많습니다");
    auto tab = std::make_unique<Tab>();
    tab->id = "t" + std::to_string(++g_tabSeq);
    tab->window = win;
    tab->inPrivate = inPrivate;
    tab->background = background;
    tab->host = CreateHost(top);
    if (!tab->host)
        throw BridgeError("탭을 만들지 못했습니다");
    const std::string id = tab->id;
    const HWND host = tab->host;
    g_tabs[id] = std::move(tab);

    auto ready = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [id, done, handOver](HRESULT result, ICoreWebView2Controller* controller)
        { return ControllerReady(id, done, handOver, result, controller); });
    HRESULT requested = E_FAIL;
    if (!inPrivate)
        requested = env->CreateCoreWebView2Controller(host, ready);
    else if (auto env10 = Try<ICoreWebView2Environment10>(env))
    {
        Ptr<ICoreWebView2ControllerOptions> options;
        if (SUCCEEDED(env10->CreateCoreWebView2ControllerOptions(options.put())) && options &&
            SUCCEEDED(options->put_IsInPrivateModeEnabled(TRUE)))
            requested = env10->CreateCoreWebView2ControllerWithOptions(host, options.get(), ready);
    }
    if (FAILED(requested))
    {
        if (Tab* made = FindTabAny(id))
            RemoveTab(made);
        throw BridgeError(inPrivate ? "시크릿 탭을 만들지 못했습니다" : "탭을 만들지 못했습니다");
    }
}

void RemoveTab(Tab* tab)
{
    if (!tab)
        return;
    const auto it = g_tabs.find(tab->id);
    // A removal already under way (a waiter or hook that closes the tab
    // again) finishes on its own: the record stays valid until it does.
    if (it == g_tabs.end() || it->second.get() != tab || tab->closing)
        return;
    const std::string id = tab->id;
    const bool wasReady = tab->ready;
    tab->closing = true;
    CancelTimer(tab->timer);
    tab->timer = 0;
    auto waiters = std::move(tab->loadWaiters);
    tab->loadWaiters.clear();
    for (auto& waiter : waiters)
        if (waiter)
            waiter(tab, false);
    // A pop-up whose set-up calls are still out gets its deferral back.
    EndSetupWatch(id);
    Phase2OnRemove(tab);
    WinTabs& wt = WinOf(tab->window);
    if (wt.activeTab == id)
        wt.activeTab.clear();
    if (wasReady)
        RunClosedHooks(id);
    const auto again = g_tabs.find(id);
    if (again != g_tabs.end() && again->second.get() == tab)
    {
        for (auto& sub : tab->subs)
            if (sub.receiver)
                sub.receiver->remove_DevToolsProtocolEventReceived(sub.token);
        tab->subs.clear();
        tab->frames.clear();
        // Last, so that a hook's own answer to a call (a waiter's, a
        // decision's) is the one the call gets, and then the answer that
        // comes of a DevTools call's failure (an evaluation's "없는 탭").
        FailDevToolsCalls(tab);
        FailHeldCalls(tab);
        if (tab->controller)
            tab->controller->Close();
        UniqueWindow host(tab->host);
        g_tabs.erase(again);
    }
    waiters.clear();
}

} // namespace app::tb

namespace app
{

void CreateBackgroundTab(const std::string& url, std::function<void(std::string, std::string)> cb)
{
    int win = PrimaryWindow();
    if (win == 0)
    {
        const auto ids = WindowIds();
        win = ids.empty() ? 0 : ids.front();
    }
    if (!tb::IsHttp(url))
    {
        cb("", "보이지 않는 탭은 http(s) 주소가 필요합니다");
        return;
    }
    try
    {
        tb::CreateBackground(
            win, url, [cb](tb::Tab* tab, const std::string& error) { cb(tab ? tab->id : std::string(), error); });
    }
    catch (const BridgeError& e)
    {
        cb("", e.what());
    }
}

} // namespace app
