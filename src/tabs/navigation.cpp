// Navigation policy and page events: what a tab may load at top level and in
// frames, external protocols, certificate errors and screen capture, and the
// navigation state that feeds "tab.state", load waiters and navigation hooks.
#include "tabs/page.h"

#include "core/profile.h"

namespace app::tb
{

namespace
{

std::string UriOf(ICoreWebView2NavigationStartingEventArgs* args)
{
    wchar_t* raw = nullptr;
    return SUCCEEDED(args->get_Uri(&raw)) ? Take(raw) : Take(nullptr);
}

void Commit(Tab* tab)
{
    wchar_t* raw = nullptr;
    if (FAILED(tab->webview->get_Source(&raw)))
        return;
    std::string source = Take(raw);
    if (!source.empty())
        tab->url = std::move(source);
}

using Waiter = std::function<void(Tab*, bool)>;

// Stands in the record for the waiters of this load not yet called while one
// of them runs, so that a removal meanwhile answers them with the record
// still valid, and so does a nested load completion.
struct ParkedWaiters
{
    std::shared_ptr<std::vector<Waiter>> rest;
    void operator()(Tab* tab, bool ok) const
    {
        auto list = std::move(*rest);
        rest->clear();
        for (auto& waiter : list)
            if (waiter)
                waiter(tab, ok);
    }
};

// The waiters of this load are taken out whole: one added while they run
// belongs to the next load.
void AnswerLoadWaiters(const std::string& id, bool ok)
{
    Tab* tab = FindTabAny(id);
    if (!tab)
        return;
    auto rest = std::make_shared<std::vector<Waiter>>(std::move(tab->loadWaiters));
    tab->loadWaiters.clear();
    while (!rest->empty())
    {
        Tab* t = FindTabAny(id);
        if (!t || t->closing)
            return;
        Waiter waiter = std::move(rest->front());
        rest->erase(rest->begin());
        t->loadWaiters.insert(t->loadWaiters.begin(), ParkedWaiters{rest});
        if (waiter)
            waiter(t, ok);
        Tab* again = FindTabAny(id);
        if (!again)
            return;
        std::erase_if(again->loadWaiters,
                      [&](const Waiter& w)
                      {
                          const auto* parked = w.target<ParkedWaiters>();
                          return parked && parked->rest == rest;
                      });
    }
}

} // namespace

void OnNavigationStarting(const std::string& id, ICoreWebView2NavigationStartingEventArgs* args)
{
    ProfileMark("tab.navigationStarting");
    Tab* tab = FindTabAny(id);
    if (!tab || tab->closing)
        return;
    const std::string uri = UriOf(args);
    // Refused here, the navigation a command asked for ends with this one's
    // cancelled completion.
    if (!IsAllowedTopLevel(uri))
    {
        args->put_Cancel(TRUE);
        if (NavigationAsked(tab))
            tab->navigationId = 0;
        EmitBlocked(tab, uri, "scheme");
        return;
    }
    if (BlockedPrivateTarget(tab, uri))
    {
        args->put_Cancel(TRUE);
        if (NavigationAsked(tab))
            tab->navigationId = 0;
        EmitBlocked(tab, uri, "private");
        return;
    }
    tab->pendingUrl = uri;
    ResetLoaded(tab);
    UINT64 nav = 0;
    args->get_NavigationId(&nav);
    tab->navigationId = nav;
    tab->progress = 0.1;
    EmitState(tab);
}

void OnContentLoading(const std::string& id, ICoreWebView2ContentLoadingEventArgs* args)
{
    ProfileMark("tab.contentLoading");
    Tab* tab = FindTab(id);
    if (!tab)
        return;
    Commit(tab);
    tab->dialogTimes.clear();
    tab->dialogsBlocked = false;
    tab->blockedCount = 0;
    ++tab->document;
    tab->historyDue = true;
    // The search of the old document is gone with it: repeating its text must
    // start a new search, not step one that no longer exists.
    tab->findActive = false;
    tab->findText.clear();
    UINT64 nav = 0;
    args->get_NavigationId(&nav);
    if (tab->navigationId != 0 && tab->navigationId == nav)
        tab->progress = 0.5;
    EmitState(tab);
}

void OnNavigationCompleted(const std::string& id, ICoreWebView2NavigationCompletedEventArgs* args)
{
    ProfileMark("tab.navigationCompleted");
    Tab* tab = FindTab(id);
    if (!tab)
        return;
    UINT64 nav = 0;
    args->get_NavigationId(&nav);
    BOOL success = FALSE;
    args->get_IsSuccess(&success);
    const bool ok = success != FALSE;
    // The page's own load ends while a navigation a command asked for waits
    // to start: should the page stay, it stays loaded.
    if (NavigationAsked(tab) && tab->askedFrom.navigationId != 0 && nav == tab->askedFrom.navigationId)
    {
        tab->askedFrom.navigationId = 0;
        if (!tab->askedFrom.loaded)
        {
            tab->askedFrom.loaded = true;
            tab->askedFrom.loadOk = ok;
        }
    }
    // A completion of an older navigation changes nothing of the current one.
    if (nav == tab->navigationId || tab->navigationId == 0)
    {
        tab->navigationId = 0;
        tab->progress = 1.0;
        tab->pendingUrl.clear();
        tab->historyDue = false;
        if (!tab->loaded)
        {
            tab->loaded = true;
            tab->loadOk = ok;
            AnswerLoadWaiters(id, ok);
        }
    }
    if (Tab* still = FindTab(id))
        EmitState(still);
    RunNavHooks(id, ok);
}

void OnSourceChanged(const std::string& id, ICoreWebView2SourceChangedEventArgs* args)
{
    Tab* tab = FindTab(id);
    if (!tab)
        return;
    BOOL isNew = TRUE;
    if (SUCCEEDED(args->get_IsNewDocument(&isNew)) && !isNew)
    {
        Commit(tab);
        // A step within the document: the runtime raises no NavigationStarting
        // and no completion for it.
        StayOnPage(id);
    }
    if (Tab* still = FindTab(id))
        EmitState(still);
}

void OnHistoryChanged(const std::string& id)
{
    Tab* tab = FindTab(id);
    if (!tab)
        return;
    Commit(tab);
    // Outside a new document's load, a history change is a step within the
    // document (a history entry of it, whose address may be the same).
    const bool newDocument = tab->historyDue;
    tab->historyDue = false;
    if (!newDocument)
        StayOnPage(id);
    if (Tab* still = FindTab(id))
        EmitState(still);
}

void StayOnPage(const std::string& id)
{
    Tab* tab = FindTabAny(id);
    if (!tab || tab->closing || !NavigationAsked(tab))
        return;
    const ShownPage page = tab->askedFrom;
    tab->askedFrom = ShownPage{};
    tab->navigationId = page.navigationId;
    tab->progress = page.navigationId != 0 ? page.progress : 1.0;
    // A page with no navigation of its own under way has loaded, whether or
    // not a completion of it was seen.
    const bool loaded = page.loaded || page.navigationId == 0;
    const bool ok = page.loaded ? page.loadOk : true;
    if (loaded && !tab->loaded)
    {
        tab->loaded = true;
        tab->loadOk = ok;
        AnswerLoadWaiters(id, ok);
    }
}

bool BlockedPrivateTarget(const Tab* tab, const std::string& text)
{
    if (!tab->background && !tab->agentMode)
        return false;
    Url u;
    return ParseUrl(text, u) && (u.scheme == "http" || u.scheme == "https") && u.hasAuthority && !u.host.empty() &&
           IsNonPublicHost(u);
}

void Configure(Tab* tab)
{
    ICoreWebView2* view = tab->webview.get();
    const std::string id = tab->id;
    EventRegistrationToken token{};

    view->add_NavigationStarting(Handler<ICoreWebView2NavigationStartingEventHandler>(
                                     [id](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args)
                                     {
                                         OnNavigationStarting(id, args);
                                         return S_OK;
                                     }),
                                 &token);

    if (auto v18 = Try<ICoreWebView2_18>(view))
        v18->add_LaunchingExternalUriScheme(
            Handler<ICoreWebView2LaunchingExternalUriSchemeEventHandler>(
                [id](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args)
                {
                    args->put_Cancel(TRUE);
                    wchar_t* raw = nullptr;
                    const std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? Take(raw) : Take(nullptr);
                    if (Tab* t = FindTab(id))
                        EmitBlocked(t, uri, "scheme");
                    return S_OK;
                }),
            &token);

    view->add_NewWindowRequested(Handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                     [id](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args)
                                     {
                                         OnNewWindow(id, args);
                                         return S_OK;
                                     }),
                                 &token);

    view->add_WindowCloseRequested(Handler<ICoreWebView2WindowCloseRequestedEventHandler>(
                                       [id](ICoreWebView2*, IUnknown*)
                                       {
                                           OnWindowCloseRequested(id);
                                           return S_OK;
                                       }),
                                   &token);

    view->add_SourceChanged(Handler<ICoreWebView2SourceChangedEventHandler>(
                                [id](ICoreWebView2*, ICoreWebView2SourceChangedEventArgs* args)
                                {
                                    OnSourceChanged(id, args);
                                    return S_OK;
                                }),
                            &token);

    view->add_DocumentTitleChanged(Handler<ICoreWebView2DocumentTitleChangedEventHandler>(
                                       [id](ICoreWebView2*, IUnknown*)
                                       {
                                           if (Tab* t = FindTab(id))
                                               EmitState(t);
                                           return S_OK;
                                       }),
                                   &token);

    view->add_HistoryChanged(Handler<ICoreWebView2HistoryChangedEventHandler>(
                                 [id](ICoreWebView2*, IUnknown*)
                                 {
                                     OnHistoryChanged(id);
                                     return S_OK;
                                 }),
                             &token);

    view->add_ContentLoading(Handler<ICoreWebView2ContentLoadingEventHandler>(
                                 [id](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args)
                                 {
                                     OnContentLoading(id, args);
                                     return S_OK;
                                 }),
                             &token);

    view->add_NavigationCompleted(Handler<ICoreWebView2NavigationCompletedEventHandler>(
                                      [id](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args)
                                      {
                                          OnNavigationCompleted(id, args);
                                          return S_OK;
                                      }),
                                  &token);

    view->add_ScriptDialogOpening(Handler<ICoreWebView2ScriptDialogOpeningEventHandler>(
                                      [id](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args)
                                      {
                                          OnScriptDialog(id, args);
                                          return S_OK;
                                      }),
                                  &token);

    // Pages never capture the screen, and the runtime shows no prompt for it.
    if (auto v27 = Try<ICoreWebView2_27>(view))
        v27->add_ScreenCaptureStarting(Handler<ICoreWebView2ScreenCaptureStartingEventHandler>(
                                           [](ICoreWebView2*, ICoreWebView2ScreenCaptureStartingEventArgs* args)
                                           {
                                               args->put_Cancel(TRUE);
                                               args->put_Handled(TRUE);
                                               return S_OK;
                                           }),
                                       &token);

    view->add_FrameNavigationStarting(Handler<ICoreWebView2NavigationStartingEventHandler>(
                                          [id](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args)
                                          {
                                              const Tab* t = FindTabAny(id);
                                              if (t && BlockedPrivateTarget(t, UriOf(args)))
                                                  args->put_Cancel(TRUE);
                                              return S_OK;
                                          }),
                                      &token);

    RefuseCertificateErrors(view);

    view->add_ProcessFailed(Handler<ICoreWebView2ProcessFailedEventHandler>(
                                [id](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args)
                                {
                                    OnProcessFailed(id, args);
                                    return S_OK;
                                }),
                            &token);
}

} // namespace app::tb
