// Navigation in engine mode: the WebView2 event sequence raised from what the
// engine page really does. Document requests of the top frame wait in the
// Fetch domain until NavigationStarting's handlers have run, so a cancel
// stops a request before anything reaches the server; a program navigation
// of an http(s) address is announced there too (after any leave-page dialog
// of the old document, with the address the engine requests), others before
// the engine is asked at all. The commit
// (Page.frameNavigated) raises SourceChanged, ContentLoading and, with the
// engine's history read back, HistoryChanged; DOMContentLoaded reads the
// title first; the load event ends the navigation with its HTTP status.
#include "args.h"
#include "engine.h"
#include "objects.h"

namespace wv
{

namespace
{

bool Current(const std::shared_ptr<ViewState>& v, UINT64 id)
{
    return !v->closed && v->nav && v->nav->id == id;
}

bool IsHttp(const std::wstring& uri)
{
    return _wcsnicmp(uri.c_str(), L"http://", 7) == 0 || _wcsnicmp(uri.c_str(), L"https://", 8) == 0;
}

// The documented status nearest to the engine's network error.
COREWEBVIEW2_WEB_ERROR_STATUS ErrorStatus(const std::string& text)
{
    static const std::map<std::string, COREWEBVIEW2_WEB_ERROR_STATUS> kErrors = {
        {"net::ERR_ABORTED", COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED},
        {"net::ERR_NAME_NOT_RESOLVED", COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED},
        {"net::ERR_NAME_RESOLUTION_FAILED", COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED},
        {"net::ERR_CONNECTION_REFUSED", COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT},
        {"net::ERR_CONNECTION_FAILED", COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT},
        {"net::ERR_ADDRESS_UNREACHABLE", COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE},
        {"net::ERR_CONNECTION_RESET", COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET},
        {"net::ERR_CONNECTION_CLOSED", COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED},
        {"net::ERR_CONNECTION_ABORTED", COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED},
        {"net::ERR_EMPTY_RESPONSE", COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE},
        {"net::ERR_INVALID_HTTP_RESPONSE", COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE},
        {"net::ERR_INTERNET_DISCONNECTED", COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED},
        {"net::ERR_TIMED_OUT", COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT},
        {"net::ERR_CONNECTION_TIMED_OUT", COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT},
        {"net::ERR_TOO_MANY_REDIRECTS", COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED},
        {"net::ERR_UNSAFE_REDIRECT", COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED},
        {"net::ERR_CERT_COMMON_NAME_INVALID", COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT},
        {"net::ERR_CERT_DATE_INVALID", COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED},
        {"net::ERR_CERT_REVOKED", COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED},
        {"net::ERR_CERT_AUTHORITY_INVALID", COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID},
        {"net::ERR_CERT_INVALID", COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID},
        {"net::ERR_BAD_SSL_CLIENT_AUTH_CERT", COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS},
    };
    auto it = kErrors.find(text);
    return it == kErrors.end() ? COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR : it->second;
}

// Runs NavigationStarting's handlers; true when one of them cancelled.
bool AskStarting(const std::shared_ptr<ViewState>& v, const Navigation& nav)
{
    Ref<ICoreWebView2> view = ViewObject(v);
    if (!view)
        return true;
    auto f = RaiseNavigationStarting(v, view, nav);
    if (v->closed)
        return true;
    ReportStarting(v, nav, *f);
    return f->result.value("cancel", false);
}

// Offers the requests that waited for the new document's ContentLoading (or
// for its navigation to end without one).
void ReleaseLaterContent(const std::shared_ptr<ViewState>& v)
{
    auto& page = *v->engine;
    page.responded = false;
    auto held = std::move(page.laterContent);
    page.laterContent.clear();
    for (auto& offer : held)
        if (!v->closed)
            offer();
}

} // namespace

void EngineNavigationEnded(const std::shared_ptr<ViewState>& v)
{
    ReleaseLaterContent(v);
}

namespace
{

// `nav` gets under way: the unfinished one before it ends, cancelled.
void Begin(const std::shared_ptr<ViewState>& v, const Navigation& nav)
{
    if (v->nav && v->nav->id != nav.id)
        Completed(v, v->nav->id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0);
    v->nav = nav;
    auto& page = *v->engine;
    page.program.reset();
    page.networkId.clear();
    page.committed = false;
    page.errorPage = false;
    page.errorText.clear();
    page.status = 0;
}

// Reads the engine's history into the view's, then runs `then`.
void RefreshHistory(const std::shared_ptr<ViewState>& v, std::function<void()> then)
{
    engine::Call(
        v->engine->session, "Page.getNavigationHistory", {},
        [v, then](const json& result, const json& error)
        {
            if (!v->closed && error.is_null() && result.contains("entries"))
            {
                v->history.clear();
                v->engine->entries.clear();
                int current = result.value("currentIndex", -1);
                int index = 0;
                for (auto& e : result["entries"])
                {
                    const int entry = e.value("id", 0);
                    if (entry == v->engine->blankEntry)
                    {
                        // Not an entry of the view's history.
                        if (index++ <= current)
                            --current;
                        continue;
                    }
                    ++index;
                    v->history.push_back({Wide(e.value("url", std::string())), Wide(e.value("title", std::string()))});
                    v->engine->entries.push_back(entry);
                }
                v->current = current;
            }
            then();
        });
}

// Views whose next top document is on its way: its request paused, or the
// old document's contexts went, and it has not committed yet.
std::set<int> g_documentComing;

// Reads document.title; an empty title is the address, as a title bar shows.
// The read runs in the document, and a new document on its way (a page that
// navigates itself while it loads) can leave it unanswered: while one is
// coming the read is not made, and every sign of one abandons a read under
// way (AbandonTitleRead); both end as an empty title.
void ReadTitle(const std::shared_ptr<ViewState>& v, std::function<void(const std::wstring&)> then)
{
    if (g_documentComing.count(v->id))
        return then(v->source);
    auto answered = std::make_shared<bool>(false);
    auto finish = [v, then, answered](const std::wstring& title)
    {
        if (*answered)
            return;
        *answered = true;
        v->engine->abandonTitleRead = nullptr;
        then(title.empty() ? v->source : title);
    };
    v->engine->abandonTitleRead = [finish] { finish(std::wstring()); };
    engine::Call(v->engine->session, "Runtime.evaluate", {{"expression", "document.title"}, {"returnByValue", true}},
                 [finish](const json& result, const json& error)
                 {
                     std::wstring title;
                     if (error.is_null() && result.contains("result") && result["result"].contains("value") &&
                         result["result"]["value"].is_string())
                         title = Wide(result["result"]["value"].get<std::string>());
                     finish(title);
                 });
}

void AbandonTitleRead(const std::shared_ptr<ViewState>& v)
{
    g_documentComing.insert(v->id);
    auto& page = *v->engine;
    if (auto abandon = std::move(page.abandonTitleRead))
    {
        page.abandonTitleRead = nullptr;
        abandon();
    }
}

// Lets a paused request go on: past the resource filters, to its server or
// to a mapped folder.
void Continue(const std::shared_ptr<ViewState>& v, const json& paused)
{
    EngineFilterRequest(v, v->engine->session, paused,
                        [v, paused]
                        {
                            if (!EngineServeMapped(v, paused))
                                engine::Call(v->engine->session, "Fetch.continueRequest",
                                             {{"requestId", paused.value("requestId", "")}});
                        });
}

// The top document's request that NavigationStarting allowed goes on, with
// the view's settings as they stand now (a change made in the handlers
// included); the view's later steps wait until it has.
void ContinueDocument(const std::shared_ptr<ViewState>& v, const json& paused, std::function<void()> done)
{
    EngineScriptsFollow(v,
                        [v, paused, done]
                        {
                            if (!v->closed)
                                Continue(v, paused);
                            done();
                        });
}

void Refuse(const std::shared_ptr<ViewState>& v, const std::string& request)
{
    // Nothing comes of a refused document request.
    g_documentComing.erase(v->id);
    engine::Call(v->engine->session, "Fetch.failRequest", {{"requestId", request}, {"errorReason", "Aborted"}});
}

// NavigationStarting's handlers, run while the document request waits: a
// cancel refuses the request, so the server never sees it, and ends the
// navigation. True when it was cancelled.
bool CancelledByHandlers(const std::shared_ptr<ViewState>& v, const std::string& request, const Navigation& nav)
{
    if (!AskStarting(v, nav))
        return false;
    if (!v->closed)
    {
        Refuse(v, request);
        Completed(v, nav.id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0);
    }
    return true;
}

// A document request of the page waits for a decision (a step: `done` once
// it went on or was refused).
void RequestPaused(const std::shared_ptr<ViewState>& v, const json& p, std::function<void()> done)
{
    auto& page = *v->engine;
    const std::string request = p.value("requestId", std::string());
    // Frames' own documents are a later concern: they go on, as do the
    // subresources of mapped hosts.
    if (p.value("frameId", std::string()) != page.target || p.value("resourceType", std::string()) != "Document")
    {
        Continue(v, p);
        return done();
    }
    const std::string networkId = p.value("networkId", std::string());
    const std::wstring uri = Wide(p["request"].value("url", std::string()));
    const bool redirect = v->nav && (p.contains("redirectedRequestId") ||
                                     (!networkId.empty() && networkId == page.networkId && !page.committed));
    if (redirect)
    {
        // The same navigation asks again, under the same id.
        Navigation nav = *v->nav;
        nav.uri = uri;
        nav.redirected = true;
        v->nav->uri = uri;
        if (CancelledByHandlers(v, request, nav))
            return done();
        return ContinueDocument(v, p, done);
    }
    if (page.program)
    {
        // The program's own navigation, announced now with the address the
        // engine requests (canonical, without a fragment) and the fragment
        // the program gave, which is what the document commits as.
        Navigation nav = *page.program;
        page.program.reset();
        const size_t hash = nav.uri.find(L'#');
        nav.uri = uri + (hash == std::wstring::npos ? std::wstring() : nav.uri.substr(hash));
        if (CancelledByHandlers(v, request, nav))
            return done();
        Begin(v, nav);
        v->engine->networkId = networkId;
        return ContinueDocument(v, p, done);
    }
    // Started by the page: a link, a form, a script, a history step. The
    // engine tells a gesture of the user's (real input) from a script's own.
    Navigation nav;
    nav.id = NextNavigationId();
    nav.uri = uri;
    nav.userInitiated = page.userRequests.erase(networkId) > 0;
    if (CancelledByHandlers(v, request, nav))
        return done();
    Begin(v, nav);
    v->engine->networkId = networkId;
    ContinueDocument(v, p, done);
}

// The top frame committed a new document.
void Commit(const std::shared_ptr<ViewState>& v, const json& frame, std::function<void()> done)
{
    auto& page = *v->engine;
    if (!v->nav)
    {
        // A commit without a document request (about:blank, a window opened
        // with no address): it is announced all the same, too late to be
        // cancelled. History steps of the page do make a request (the
        // launcher keeps the engine's back-forward cache off), so they ask
        // in time.
        Navigation nav;
        nav.id = NextNavigationId();
        nav.uri = Wide(frame.value("url", std::string()) + frame.value("urlFragment", std::string()));
        AskStarting(v, nav);
        if (v->closed)
            return done();
        Begin(v, nav);
    }
    const UINT64 id = v->nav->id;
    page.committed = true;
    g_documentComing.erase(v->id);
    page.errorPage = frame.contains("unreachableUrl");
    if (page.networkId.empty())
        page.networkId = frame.value("loaderId", std::string());
    std::wstring source;
    if (v->nav->commitUri)
        source = *v->nav->commitUri;
    else if (page.errorPage)
        source = Wide(frame["unreachableUrl"].get<std::string>());
    else
        source = Wide(frame.value("url", std::string()) + frame.value("urlFragment", std::string()));
    DestroyFramesOf(v, true);
    v->source = source;
    v->document.clear();
    RaiseWith(v, v->sourceChanged, Make<SourceChangedArgs>(true));
    if (!Current(v, id))
        return done();
    RaiseWith(v, v->contentLoading, Make<ContentLoadingArgs>(page.errorPage, id));
    ReleaseLaterContent(v);
    if (!Current(v, id))
        return done();
    RefreshHistory(v,
                   [v, id, done]
                   {
                       if (Current(v, id))
                           RaiseWith(v, v->historyChanged, Make<EmptyArgs>());
                       done();
                   });
}

// The top frame navigated within its document: a fragment, a pushState or
// replaceState, or a history step between entries of that document. Source
// changes only when the address does (a pushState of the same address
// leaves it), and SourceChanged with it.
void SameDocument(const std::shared_ptr<ViewState>& v, const std::wstring& uri, std::function<void()> done)
{
    if (uri != v->source)
    {
        v->source = uri;
        RaiseWith(v, v->sourceChanged, Make<SourceChangedArgs>(false));
        if (v->closed)
            return done();
    }
    RefreshHistory(v,
                   [v, done]
                   {
                       // A history step of the program's that the engine took
                       // within the document is over: it made no request, and
                       // the page's next one is not it.
                       auto& page = *v->engine;
                       if (!v->closed && page.program && page.program->historyTarget >= 0 &&
                           page.program->historyTarget == v->current)
                           page.program.reset();
                       if (!v->closed)
                           RaiseWith(v, v->historyChanged, Make<EmptyArgs>());
                       done();
                   });
}

void ContentLoaded(const std::shared_ptr<ViewState>& v, std::function<void()> done)
{
    if (!v->nav || !v->engine->committed)
        return done();
    const UINT64 id = v->nav->id;
    ReadTitle(v,
              [v, id, done](const std::wstring& title)
              {
                  if (Current(v, id))
                      SetTitle(v, title);
                  if (Current(v, id))
                      RaiseWith(v, v->domContentLoaded, Make<DOMContentLoadedArgs>(id));
                  done();
              });
}

void Loaded(const std::shared_ptr<ViewState>& v)
{
    auto& page = *v->engine;
    if (!v->nav || !page.committed)
        return;
    const UINT64 id = v->nav->id;
    if (page.errorPage)
    {
        Completed(v, id, false, ErrorStatus(page.errorText), 0);
        return;
    }
    // An HTTP error status is a failed navigation, as the runtime reports it.
    const int status = page.status;
    Completed(v, id, status < 400, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, status);
}

// Asks the engine for a navigation of the program's.
void AskEngine(const std::shared_ptr<ViewState>& v, const Navigation& nav)
{
    auto& page = *v->engine;
    const UINT64 id = nav.id;
    std::string method = "Page.navigate";
    json params = {{"url", Utf8(nav.uri)}};
    if (nav.reload)
        method = "Page.reload", params = json::object();
    else if (nav.historyTarget >= 0 && nav.historyTarget < static_cast<int>(page.entries.size()))
        method = "Page.navigateToHistoryEntry",
        params = {{"entryId", page.entries[static_cast<size_t>(nav.historyTarget)]}};
    engine::Call(page.session, method, params,
                 [v, id, method](const json& result, const json& error)
                 {
                     // A navigation that ends before any commit (refused by
                     // the engine, or aborted) ends here; other failures
                     // commit an error page first.
                     engine::StepNow(v,
                                     [v, id, method, result, error]
                                     {
                                         auto& page = *v->engine;
                                         if (page.program && page.program->id == id)
                                         {
                                             const bool ended =
                                                 !error.is_null() || !result.value("errorText", "").empty();
                                             // Page.navigate names no loader for
                                             // a navigation within the document.
                                             const bool withinDocument =
                                                 method == "Page.navigate" && !result.contains("loaderId");
                                             if (!ended && !withinDocument)
                                                 return; // its request is still to come
                                             // No request was made. The engine
                                             // refused the address: announced
                                             // and failed. Or the old document
                                             // stayed (its leave-page dialog
                                             // was refused), or the engine went
                                             // within it: nothing started, so
                                             // nothing is raised of it.
                                             Navigation nav = *page.program;
                                             page.program.reset();
                                             if (error.is_null())
                                                 return;
                                             if (!AskStarting(v, nav) && !v->closed)
                                                 Begin(v, nav);
                                             if (!v->closed)
                                                 Completed(v, id, false, ErrorStatus("invalid"), 0);
                                             return;
                                         }
                                         if (!Current(v, id) || v->engine->committed)
                                             return;
                                         std::string text = result.value("errorText", std::string());
                                         if (!error.is_null())
                                             text = "invalid";
                                         if (text.empty())
                                             return;
                                         v->engine->errorText = text;
                                         if (text == "net::ERR_ABORTED" || text == "invalid")
                                             Completed(v, id, false, ErrorStatus(text), 0);
                                     });
                 });
}

// Starts a navigation the program asked for: NavigationStarting first, then
// the engine is asked (a step: `done` once it was).
void ProgramNavigation(const std::shared_ptr<ViewState>& v, Navigation nav, std::function<void()> done)
{
    // An http(s) document is announced when its request pauses (see
    // RequestPaused); other addresses make no request the runtime could
    // hold, so they are announced before the engine is asked.
    if (IsHttp(nav.uri) && !nav.html)
    {
        v->engine->program = nav;
        AskEngine(v, nav);
        return done();
    }
    if (AskStarting(v, nav))
    {
        if (!v->closed)
            Completed(v, nav.id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0);
        return done();
    }
    if (v->closed)
        return done();
    Begin(v, nav);
    // The view's settings as they stand now reach the engine before it is
    // asked.
    EngineScriptsFollow(v,
                        [v, nav, done]
                        {
                            if (Current(v, nav.id))
                                AskEngine(v, nav);
                            done();
                        });
}

} // namespace

HRESULT EngineNavigate(const std::shared_ptr<ViewState>& v, Navigation nav)
{
    if (IsSameDocument(*v, nav))
    {
        // The engine reports the fragment change (navigatedWithinDocument).
        engine::Call(v->engine->session, "Page.navigate", {{"url", Utf8(nav.uri)}});
        return S_OK;
    }
    nav.id = NextNavigationId();
    engine::Step(v, [v, nav](std::function<void()> done) { ProgramNavigation(v, nav, done); });
    return S_OK;
}

HRESULT EngineStop(const std::shared_ptr<ViewState>& v)
{
    engine::StepNow(v,
                    [v]
                    {
                        engine::Call(v->engine->session, "Page.stopLoading", {});
                        if (v->nav)
                            Completed(v, v->nav->id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0);
                    });
    return S_OK;
}

void EnginePageEvent(const std::shared_ptr<ViewState>& v, const std::string& method, const json& p)
{
    auto& page = *v->engine;
    // The UI mapping and the frames both watch execution contexts and frame
    // events; each takes the events that are its own.
    const bool ui = EngineUiEvent(v, method, p);
    // Signs of a new document in the top frame, seen as they arrive (not as
    // steps: the step waiting on the title read holds the queue).
    if (method == "Runtime.executionContextsCleared" ||
        (method == "Fetch.requestPaused" && p.value("frameId", std::string()) == page.target &&
         p.value("resourceType", std::string()) == "Document") ||
        (method == "Page.frameNavigated" && !p["frame"].contains("parentId")))
        AbandonTitleRead(v);
    if (method.rfind("Runtime.executionContext", 0) == 0)
    {
        EngineFrameEvent(v, page.session, method, p);
        return;
    }
    if (ui || EngineFrameEvent(v, page.session, method, p))
        return;
    if (method == "Fetch.requestPaused")
        engine::Step(v, [v, p](std::function<void()> done) { RequestPaused(v, p, done); });
    else if (method == "Page.windowOpen")
        // Not a step: the opening page waits in window.open until the
        // handlers decide, and a step may be waiting on that page.
        EngineWindowOpen(v, p);
    else if (method == "Network.requestWillBeSent")
    {
        // Comes before the request's pause; only the gesture is kept.
        if (p.value("type", std::string()) == "Document" && p.value("frameId", std::string()) == page.target &&
            p.value("hasUserGesture", false))
        {
            if (page.userRequests.size() > 64)
                page.userRequests.clear();
            page.userRequests.insert(p.value("requestId", std::string()));
        }
    }
    else if (method == "Runtime.bindingCalled")
    {
        if (p.value("name", std::string()) == engine::kTitleBinding)
            EngineTitleMaybeChanged(v);
    }
    else if (method == "Network.responseReceived")
    {
        if (p.value("type", std::string()) == "Document" && p.value("frameId", std::string()) == page.target)
            engine::StepNow(v,
                            [v, p]
                            {
                                if (v->nav && p.value("requestId", std::string()) == v->engine->networkId)
                                {
                                    v->engine->status = p["response"].value("status", 0);
                                    v->engine->responded = !v->engine->committed;
                                }
                            });
    }
    else if (method == "Network.loadingFailed")
    {
        if (p.value("type", std::string()) == "Document")
            engine::StepNow(v,
                            [v, p]
                            {
                                auto& page = *v->engine;
                                if (!v->nav || page.committed || p.value("requestId", std::string()) != page.networkId)
                                    return;
                                page.errorText = p.value("errorText", std::string());
                                // An aborted request commits nothing: it ends
                                // here; other failures commit an error page.
                                if (p.value("canceled", false) || page.errorText == "net::ERR_ABORTED")
                                {
                                    g_documentComing.erase(v->id);
                                    Completed(v, v->nav->id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED,
                                              0);
                                }
                            });
    }
    else if (method == "Page.frameNavigated")
    {
        if (!p["frame"].contains("parentId"))
            engine::Step(v, [v, frame = p["frame"]](std::function<void()> done) { Commit(v, frame, done); });
    }
    else if (method == "Page.navigatedWithinDocument")
    {
        if (p.value("frameId", std::string()) == page.target)
            engine::Step(v, [v, uri = Wide(p.value("url", std::string()))](std::function<void()> done)
                         { SameDocument(v, uri, done); });
    }
    else if (method == "Page.domContentEventFired")
        engine::Step(v, [v](std::function<void()> done) { ContentLoaded(v, done); });
    else if (method == "Page.loadEventFired")
        // The browser may move its history's current entry after the
        // commit: it is read again before the navigation ends.
        engine::Step(v,
                     [v](std::function<void()> done)
                     {
                         if (!v->nav || !v->engine->committed)
                             return done();
                         RefreshHistory(v,
                                        [v, done]
                                        {
                                            if (!v->closed)
                                                Loaded(v);
                                            done();
                                        });
                     });
}

void EngineTitleMaybeChanged(const std::shared_ptr<ViewState>& v)
{
    // A navigation's new document reports its title as it sets it (its
    // <title> parsed while it loads), from its commit on: the runtime raises
    // DocumentTitleChanged when the title changes, not when the load ends.
    // Before the commit (the title would still be the old document's), while
    // yet another document is on its way, and while the new one has no title
    // yet (it reads as its address), the title is left to the read at
    // DOMContentLoaded.
    engine::Step(v,
                 [v](std::function<void()> done)
                 {
                     if (v->closed || (v->nav && (!v->engine->committed || g_documentComing.count(v->id))))
                         return done();
                     const std::optional<UINT64> loading =
                         v->nav ? std::optional<UINT64>(v->nav->id) : std::optional<UINT64>();
                     ReadTitle(v,
                               [v, done, loading](const std::wstring& title)
                               {
                                   const bool still = loading ? Current(v, *loading) && v->engine->committed &&
                                                                    !g_documentComing.count(v->id) && title != v->source
                                                              : !v->nav && !v->closed;
                                   if (still)
                                       SetTitle(v, title);
                                   done();
                               });
                 });
}

} // namespace wv
