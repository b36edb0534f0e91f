// Web resource requests in engine mode. The view's filters become Fetch
// patterns (request stage) of every session that makes the page's requests:
// the page's own and each out-of-process frame's. A paused request is matched
// against the filters by the simulated mode's rules (the wildcard, the
// resource context, the source kind); a match raises WebResourceRequested
// with the engine's method, address and headers, and a response a handler
// sets, at once or before completing its deferral, is what the page receives
// (Fetch.fulfillRequest). Without one the request goes on to its server, or
// to its mapped folder.
#include "args.h"
#include "engine.h"
#include "objects.h"
#include "websocket.h"

namespace wv
{

bool FilterMatches(const ViewState& v, const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                   COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source, bool otherOriginFrame);
std::shared_ptr<Fired> RaiseResourceRequest(const std::shared_ptr<ViewState>& v, const json& req,
                                            std::function<void(const json& response)> then);

namespace
{

// Views whose Fetch patterns wait to be sent (EngineFiltersChanged).
std::vector<std::weak_ptr<ViewState>> g_patternsDue;

// The documented resource context of the engine's resource type.
COREWEBVIEW2_WEB_RESOURCE_CONTEXT ContextOf(const std::string& type)
{
    static const std::map<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT> kContexts = {
        {"Document", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT},
        {"Stylesheet", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET},
        {"Image", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},
        {"Media", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA},
        {"Font", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT},
        {"Script", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
        {"XHR", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST},
        {"Fetch", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
        {"TextTrack", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK},
        {"EventSource", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE},
        {"WebSocket", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET},
        {"Manifest", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST},
        {"SignedExchange", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE},
        {"Ping", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING},
        {"CSPViolationReport", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT},
    };
    auto it = kContexts.find(type);
    return it == kContexts.end() ? COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER : it->second;
}

// Answers a paused request with a handler's response. A response the engine
// refuses (a status it cannot send) fails the request rather than leave it
// waiting.
void Fulfill(const std::shared_ptr<ViewState>& v, const std::string& session, const std::string& request,
             const json& response)
{
    json headers = json::array();
    if (response.contains("headers"))
        for (const auto& h : response["headers"])
            if (h.is_array() && h.size() == 2)
                headers.push_back({{"name", h[0]}, {"value", h[1]}});
    json params = {{"requestId", request},
                   {"responseCode", response.value("status", 200)},
                   {"responseHeaders", headers},
                   {"body", Base64(response.value("body", std::string()))}};
    if (!response.value("reason", std::string()).empty())
        params["responsePhrase"] = response["reason"];
    engine::Call(
        session, "Fetch.fulfillRequest", params,
        [v, session, request](const json&, const json& error)
        {
            if (!error.is_null() && !v->closed)
                engine::Call(session, "Fetch.failRequest", {{"requestId", request}, {"errorReason", "Failed"}});
        });
}

// Raises WebResourceRequested for a paused request that the view's filters
// select (as from `source`); the response a handler set answers it in
// `session`, otherwise `proceed` lets it go on.
void Offer(const std::shared_ptr<ViewState>& v, const std::string& session, const json& paused,
           COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source, bool otherOrigin, std::function<void()> proceed)
{
    const json& r = paused.contains("request") ? paused["request"] : json::object();
    const std::string uri = r.value("url", std::string());
    const auto context = ContextOf(paused.value("resourceType", std::string()));
    if (v->closed || !FilterMatches(*v, Wide(uri), context, source, otherOrigin))
        return proceed();
    json headers = r.contains("headers") && r["headers"].is_object() ? r["headers"] : json::object();
    const json req = {{"uri", uri},
                      {"method", r.value("method", std::string("GET"))},
                      {"context", static_cast<int>(context)},
                      {"source", static_cast<int>(source)},
                      {"otherOriginFrame", otherOrigin},
                      {"headers", headers}};
    const std::string request = paused.value("requestId", std::string());
    RaiseResourceRequest(v, req,
                         [v, session, request, proceed](const json& response)
                         {
                             if (v->closed)
                                 return;
                             if (response.is_object())
                                 Fulfill(v, session, request, response);
                             else
                                 proceed();
                         });
}

// The browser's workers, by target id: the source kind of their requests
// and their browser context. Bounded: the engine names no end for a worker
// the runtime let go.
struct Worker
{
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind;
    std::string context;
    std::string url; // its main script, which counts as the document's request
};
std::map<std::string, Worker> g_workers;
std::deque<std::string> g_workerOrder;
constexpr size_t kMaxWorkers = 256;
json g_browserPatterns = json::array();

bool ForWorkers(const ResourceFilter& f)
{
    const unsigned workers = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER |
                             COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER;
    return (static_cast<unsigned>(f.sources) & workers) != 0;
}

} // namespace

// The browser session pauses what any open view's worker filters select.
void EngineWorkerFiltersChanged()
{
    json patterns = json::array();
    std::set<std::wstring> seen;
    for (const auto& v : AllViews())
        if (v && !v->closed && v->engine)
            for (const auto& f : v->filters)
                if (ForWorkers(f) && seen.insert(f.uri).second)
                    patterns.push_back({{"urlPattern", Utf8(f.uri)}, {"requestStage", "Request"}});
    if (patterns == g_browserPatterns)
        return;
    g_browserPatterns = patterns;
    if (patterns.empty())
        engine::Call("", "Fetch.disable", json::object());
    else
        engine::Call("", "Fetch.enable", {{"patterns", patterns}});
}

json EngineFilterPatterns(const ViewState& v)
{
    // The filters' own wildcards only narrow what pauses (the engine's
    // patterns use the same '*', '?' and backslash); the decision is the
    // runtime's, with the filters' contexts and source kinds.
    json patterns = json::array();
    std::set<std::wstring> seen;
    for (const auto& f : v.filters)
        if (seen.insert(f.uri).second)
            patterns.push_back({{"urlPattern", Utf8(f.uri)}, {"requestStage", "Request"}});
    return patterns;
}

json EngineFramePatterns(const ViewState& v)
{
    json patterns = json::array({{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}}});
    for (auto& p : EngineFilterPatterns(v))
        patterns.push_back(p);
    return patterns;
}

void EngineFiltersChanged(const std::shared_ptr<ViewState>& v)
{
    // A program adds its filters one call after another (a list of domains
    // makes hundreds), and each Fetch.enable carries the whole list: the
    // engine gets the patterns once, before anything else is sent to it or
    // at the end of this turn, whichever comes first. Before anything else,
    // so that whatever the program asks next (a navigation, a script that
    // fetches) is seen with them: the engine takes calls in order.
    if (v->fetchPatternsDue)
        return;
    v->fetchPatternsDue = true;
    g_patternsDue.push_back(v);
    PostUi([] { EngineSendDuePatterns(); });
}

void EngineSendDuePatterns()
{
    // Taken first: the sends below go through engine::Call, which asks here
    // again.
    const auto due = std::exchange(g_patternsDue, {});
    bool sent = false;
    for (const auto& w : due)
    {
        const auto v = w.lock();
        if (!v || !v->fetchPatternsDue)
            continue;
        v->fetchPatternsDue = false;
        if (v->closed || !v->engine)
            continue;
        engine::Call(v->engine->session, "Fetch.enable", {{"patterns", EngineFetchPatterns(*v)}});
        EngineFramesFetchChanged(v);
        sent = true;
    }
    if (sent)
        EngineWorkerFiltersChanged();
}

bool EnginePatternsDue()
{
    return !g_patternsDue.empty();
}

void EngineFilterRequest(const std::shared_ptr<ViewState>& v, const std::string& session, const json& paused,
                         std::function<void()> proceed)
{
    // A request of the page's sessions comes from a document: the page, a
    // frame, or a dedicated worker of theirs, which the runtime counts as
    // its document's.
    Offer(v, session, paused, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT,
          v->closed ? false : EngineFromOtherOrigin(*v->engine, session, paused), std::move(proceed));
}

void EngineWorkerAttached(const json& params)
{
    const json& info = params.contains("targetInfo") ? params["targetInfo"] : json::object();
    const std::string target = info.value("targetId", std::string());
    const std::string type = info.value("type", std::string());
    Worker w{type == "service_worker" ? COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER
                                      : COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER,
             info.value("browserContextId", std::string()), info.value("url", std::string())};
    if (!g_workers.count(target))
        g_workerOrder.push_back(target);
    g_workers[target] = w;
    while (g_workerOrder.size() > kMaxWorkers)
    {
        g_workers.erase(g_workerOrder.front());
        g_workerOrder.pop_front();
    }
    // Its requests pause in the browser's session; its own needs no watch.
    const std::string session = params.value("sessionId", std::string());
    if (!session.empty())
        engine::Call(session, "Runtime.runIfWaitingForDebugger", {},
                     [session](const json&, const json&) {
                         engine::Call("", "Target.detachFromTarget", {{"sessionId", session}});
                     });
}

void EngineBrowserRequestPaused(const json& paused)
{
    const std::string request = paused.value("requestId", std::string());
    auto proceed = [request] { engine::Call("", "Fetch.continueRequest", {{"requestId", request}}); };
    // What is not a worker's is some page's, which its own session sees.
    auto w = g_workers.find(paused.value("frameId", std::string()));
    if (w == g_workers.end())
        return proceed();
    const Worker worker = w->second;
    const std::string uri = paused.contains("request") ? paused["request"].value("url", std::string()) : "";
    const auto source = uri == worker.url ? COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT : worker.kind;
    // The first open view of the worker's browser context whose filters
    // select the request sees it.
    for (const auto& v : AllViews())
        if (v && !v->closed && v->engine && v->engine->context == worker.context &&
            FilterMatches(*v, Wide(uri), ContextOf(paused.value("resourceType", std::string())), source, false))
        {
            engine::StepNow(v, [v, paused, source, proceed] { Offer(v, "", paused, source, false, proceed); });
            return;
        }
    proceed();
}

bool EngineSubresourcePaused(const std::shared_ptr<ViewState>& v, const std::string& session, const json& paused)
{
    // Documents are the navigations' (engine_navigation.cpp, engine_frames.cpp),
    // which pass their requests here once NavigationStarting allowed them.
    if (paused.value("resourceType", std::string()) == "Document")
        return false;
    engine::StepNow(v,
                    [v, session, paused]
                    {
                        auto offer = [v, session, paused]
                        {
                            EngineFilterRequest(v, session, paused,
                                                [v, session, paused]
                                                {
                                                    if (session == v->engine->session && EngineServeMapped(v, paused))
                                                        return;
                                                    engine::Call(session, "Fetch.continueRequest",
                                                                 {{"requestId", paused.value("requestId", "")}});
                                                });
                        };
                        auto& page = *v->engine;
                        if (session == page.session && page.responded && !page.committed)
                            page.laterContent.push_back(std::move(offer));
                        else
                            offer();
                    });
    return true;
}

} // namespace wv
