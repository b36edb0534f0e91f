// Background tabs: invisible tabs the agent works in, at most eight at a time
// across all windows, removed two minutes after they were made unless the UI
// reveals them. Also "tab.wait", which answers once a tab's page has loaded,
// and "tab.setDesktopMode", which is accepted and changes nothing.
#include "tabfeatures/features.h"

#include <memory>

namespace app::tb
{

int g_bgCreating = 0;

namespace
{

constexpr int kMaxBackground = 8;
constexpr std::uint32_t kBackgroundLifeMs = 120000;

void Expire(const std::string& id)
{
    Tab* tab = FindTab(id);
    if (!tab || !tab->background)
        return;
    const int win = tab->window;
    tab->timer = 0;
    RemoveTab(tab);
    ApplyLayout(win);
}

void AnswerWait(const Call& call, Tab* tab, bool ok)
{
    std::string title;
    std::string url;
    bool loaded = false;
    if (tab)
    {
        wchar_t* raw = nullptr;
        title = tab->webview && SUCCEEDED(tab->webview->get_DocumentTitle(&raw)) ? Take(raw) : Take(nullptr);
        url = tab->url;
        loaded = ok && !tab->closing;
    }
    call.ok(json{{"loaded", loaded}, {"title", T16(title, 1000)}, {"url", T16(url, 8192)}});
}

} // namespace

void CreateBackground(int win, const std::string& url, TabDone done)
{
    // A tab still being made is already registered as a background tab but
    // is counted in g_bgCreating: only ready ones are counted here.
    int alive = g_bgCreating;
    for (const auto& [id, tab] : g_tabs)
        if (tab->background && !tab->closing && tab->ready)
            ++alive;
    if (alive > kMaxBackground - 1)
        throw BridgeError("보이지 않는 탭은 동시에 " + std::to_string(kMaxBackground) + "개까지");
    ++g_bgCreating;
    try
    {
        CreateTab(win, false, true,
                  [url, done](Tab* tab, const std::string& error)
                  {
                      --g_bgCreating;
                      if (!tab)
                      {
                          done(nullptr, error);
                          return;
                      }
                      const std::string id = tab->id;
                      tab->timer = After(kBackgroundLifeMs, [id] { Expire(id); });
                      tab->loaded = false;
                      if (FAILED(tab->webview->Navigate(W(url).c_str())))
                      {
                          RemoveTab(tab);
                          done(nullptr, "주소 형식 오류");
                          return;
                      }
                      done(tab, "");
                  });
    }
    catch (...)
    {
        --g_bgCreating;
        throw;
    }
}

void TabWait(Call& call)
{
    Tab* tab = GetTab(call);
    // Its own time-out bounds the wait, and the tab's removal answers it
    // through the load waiters, as not loaded.
    ReleaseCall(tab, call);
    const auto timeoutMs = static_cast<std::uint32_t>(N(call.args, "timeoutMs", 0, 30000));
    if (tab->loaded)
    {
        AnswerWait(call, tab, tab->loadOk);
        return;
    }
    const std::string id = tab->id;
    // Exactly one of the time-out and the load waiter answers.
    auto done = std::make_shared<bool>(false);
    auto timer = std::make_shared<std::uint64_t>(0);
    *timer = After(timeoutMs,
                   [call, id, done]
                   {
                       if (*done)
                           return;
                       *done = true;
                       AnswerWait(call, FindTabAny(id), false);
                   });
    tab->loadWaiters.push_back(
        [call, done, timer](Tab* t, bool ok)
        {
            if (*done)
                return;
            *done = true;
            CancelTimer(*timer);
            AnswerWait(call, t, ok);
        });
}

void TabReveal(Call& call)
{
    Tab* tab = GetTab(call);
    if (tab->background)
    {
        const std::string id = tab->id;
        tab->background = false;
        CancelTimer(tab->timer);
        tab->timer = 0;
        ApplyLayout(call.window);
        if (Tab* t = FindTab(id))
        {
            EmitTo(call.window, "tab.opened",
                   json{{"openerTabId", ActiveTab(call.window)}, {"tabId", id}, {"url", T16(t->url, 8192)}});
            t->lastStateTick = 0;
            EmitState(t);
        }
    }
    call.ok();
}

void TabSetDesktopMode(Call& call)
{
    (void)GetTab(call);
    (void)Bool(call.args, "on", false);
    call.ok();
}

} // namespace app::tb
