// Tab state events: "tab.state" (throttled to one per 100 ms per tab) and
// "tab.blocked". Background tabs send neither.
#include "tabs/page.h"

namespace app::tb
{

namespace
{

constexpr std::uint64_t kStateGapMs = 100;

void SendState(Tab* tab)
{
    if (tab->closing || tab->background || !tab->webview)
        return;
    BOOL back = FALSE;
    BOOL forward = FALSE;
    if (FAILED(tab->webview->get_CanGoBack(&back)))
        back = FALSE;
    if (FAILED(tab->webview->get_CanGoForward(&forward)))
        forward = FALSE;
    tab->lastStateTick = Tick();
    const bool loading = tab->navigationId != 0;
    EmitTo(tab->window, "tab.state",
           json{{"tabId", tab->id},
                {"url", T16(tab->url, 8192)},
                {"title", TitleOf(tab)},
                {"loading", loading},
                {"progress", loading ? tab->progress : 1.0},
                {"canBack", back != FALSE},
                {"canForward", forward != FALSE},
                {"secure", Lower(tab->url.substr(0, 8)) == "https://"},
                {"blocked", tab->blockedCount}});
}

} // namespace

std::string TitleOf(Tab* tab)
{
    if (!tab->webview)
        return {};
    wchar_t* raw = nullptr;
    if (FAILED(tab->webview->get_DocumentTitle(&raw)))
        return Take(nullptr);
    return T16(Take(raw), 1000);
}

void EmitState(Tab* tab)
{
    if (!tab->ready || tab->closing || tab->background || tab->statePending)
        return;
    const std::uint64_t now = Tick();
    if (now - tab->lastStateTick >= kStateGapMs)
    {
        SendState(tab);
        return;
    }
    // One delayed event carries every change of the window; it reads the tab
    // when it is sent.
    tab->statePending = true;
    const auto wait = static_cast<std::uint32_t>(tab->lastStateTick + kStateGapMs - now);
    After(wait,
          [id = tab->id]
          {
              if (Tab* t = FindTab(id))
              {
                  t->statePending = false;
                  SendState(t);
              }
          });
}

void EmitBlocked(Tab* tab, const std::string& url, const std::string& reason)
{
    if (tab->background)
        return;
    EmitTo(tab->window, "tab.blocked", json{{"tabId", tab->id}, {"url", T16(url, 8192)}, {"reason", reason}});
}

namespace
{
// The navigation id of a tab whose navigation a command asked for and whose
// NavigationStarting has not come yet; the runtime's ids count from 1.
constexpr std::uint64_t kNavigationAsked = ~std::uint64_t{0};
} // namespace

bool NavigationAsked(const Tab* tab)
{
    return tab->navigationId == kNavigationAsked;
}

ShownPage ShownPageOf(const Tab* tab)
{
    if (NavigationAsked(tab))
        return tab->askedFrom;
    return ShownPage{tab->navigationId, tab->progress, tab->loaded, tab->loadOk};
}

void MarkNavigationAsked(Tab* tab, const ShownPage& shown)
{
    tab->askedFrom = shown;
    tab->navigationId = kNavigationAsked;
    tab->progress = 0.1;
}

void ResetLoaded(Tab* tab)
{
    if (tab->loaded)
    {
        tab->loaded = false;
        tab->loadOk = false;
    }
}

} // namespace app::tb
