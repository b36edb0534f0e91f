// The tab-feature module: its commands, the per-tab set-up that attaches the
// feature handlers to a new tab's view, and the per-tab clean-up when a tab is
// removed. Each handler only forwards to the source that owns its feature.
#include "tabfeatures/features.h"

#include "tabfeatures/downloads.h"
#include "tabfeatures/pagetools.h"

namespace app::tb
{

namespace
{

// Handler objects hold a copy of the tab id, never the record; every one
// reports success to the runtime whatever happens inside it.
void AttachViewHandlers(ICoreWebView2* view, const std::string& id)
{
    EventRegistrationToken token{};

    if (auto v4 = Try<ICoreWebView2_4>(view))
    {
        v4->add_FrameCreated(Handler<ICoreWebView2FrameCreatedEventHandler>(
                                 [id](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args)
                                 {
                                     Ptr<ICoreWebView2Frame> frame;
                                     if (args && SUCCEEDED(args->get_Frame(frame.put())))
                                         TrackFrame(id, frame.get());
                                     return S_OK;
                                 }),
                             &token);
        v4->add_DownloadStarting(Handler<ICoreWebView2DownloadStartingEventHandler>(
                                     [id](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args)
                                     {
                                         OnDownloadStarting(id, args);
                                         return S_OK;
                                     }),
                                 &token);
    }

    view->add_PermissionRequested(Handler<ICoreWebView2PermissionRequestedEventHandler>(
                                      [id](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args)
                                      {
                                          OnPermissionArgs(id, args);
                                          return S_OK;
                                      }),
                                  &token);

    view->add_ContainsFullScreenElementChanged(Handler<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(
                                                   [id](ICoreWebView2*, IUnknown*)
                                                   {
                                                       OnFullScreenChanged(id);
                                                       return S_OK;
                                                   }),
                                               &token);
}

// The commands in registration order.
const std::pair<const char*, void (*)(Call&)> kCommands[] = {
    {"tab.extract", Extract},
    {"tab.agent", Agent},
    {"tab.screenshot", Screenshot},
    {"tab.wait", TabWait},
    {"tab.reveal", TabReveal},
    {"tab.setDesktopMode", TabSetDesktopMode},
    {"tab.find", FindTextW},
    {"tab.findClear", FindClear},
    {"download.decide", DownloadDecide},
    {"download.open", DownloadOpen},
    {"download.cancel", DownloadCancel},
    {"permission.decide", PermissionDecide},
    {"permission.list", PermissionList},
    {"permission.clear", PermissionClear},
    {"blocker.set", BlockerSet},
    {"blocker.allowSite", BlockerAllowSite},
    {"browsing.clear", BrowsingClear},
};

void Init()
{
    for (const auto& [name, handler] : kCommands)
        Register(name, handler);
}

const Module reg("tabs_phase2", Init);

} // namespace

void ConfigurePhase2(Tab* tab)
{
    if (!tab || !tab->webview)
        return;
    AttachViewHandlers(tab->webview.get(), tab->id);
    // Both are read once per process; a tab made while the list is empty
    // never gets filters or a handler, whatever happens later.
    LoadBlockerSettings();
    if (!BlockDomains().empty())
        SetupBlocker(tab);
}

void Phase2OnRemove(Tab* tab)
{
    if (!tab)
        return;
    const std::string id = tab->id;

    // Settling a request calls into the runtime: collect first, then settle,
    // so that the walk never sees the table change under it.
    std::vector<std::string> perms;
    for (const auto& [permId, perm] : g_perms)
        if (perm.tabId == id)
            perms.push_back(permId);
    for (const auto& permId : perms)
        (void)FinishPermission(permId, false, false);

    // The tab's undecided downloads are refused, collected the same way.
    RefuseDownloadsOf(id);

    if (Tab* still = FindTabAny(id))
        still->findActive = false;

    // Leaving full screen here sends no "tab.fullscreen": the UI learns of the
    // removal itself.
    if (Tab* still = FindTabAny(id))
    {
        const int win = still->window;
        if (WinOf(win).fullScreenTab == id)
            ExitFullScreen(win);
    }

    // The tab is closing: the back-button hook goes when it was the last
    // agent-mode tab.
    UpdateBackHook();
}

} // namespace app::tb
