// Frames in engine mode: the WebView2 frame objects and their events raised
// from the engine page's real frames. Frames of the page's own process come
// from its Page domain (frameAttached, frameNavigated, frameDetached and the
// lifecycle events); an out-of-process (cross-origin) frame is a target of
// its own, auto-attached to the session of its parent with the debugger
// waiting, so that its domains are on before it runs a line. Each frame's
// document requests wait in the Fetch domain of the session that makes them
// until the frame's NavigationStarting handlers have run, as the top
// document's do; ExecuteScript runs in the frame's main world, the default
// execution context the Runtime domain reports for that frame.
#include "engine.h"
#include "objects.h"

namespace wv
{

// The engine's frames of one page, keyed by the engine's frame id.
struct EngineFrames
{
    struct Frame
    {
        int number = 0;     // the frame object's number (frames.cpp)
        std::string parent; // the parent's frame id (the page's target for a frame of the page)
        UINT64 nav = 0;     // the navigation under way, 0 for none
        std::string networkId;
        int status = 0;
        bool committed = false;
        bool errorPage = false;
    };
    std::map<std::string, Frame> frames;
    // Sessions of out-of-process frames, to their frame id.
    std::map<std::string, std::string> sessions;
    // Each frame's main world: its session and execution context.
    std::map<std::string, std::pair<std::string, int>> worlds;
    // The program's document-created scripts in each frame session: the
    // view's id of each to the engine's identifier there.
    std::map<std::string, std::map<int, std::string>> scripts;
};

namespace
{

EngineFrames& FramesOf(EnginePage& page)
{
    if (!page.frames)
        page.frames = std::make_shared<EngineFrames>();
    return *page.frames;
}

// The value of an element's attribute, from DOM.describeNode's flat list.
std::wstring Attribute(const json& node, const std::string& name)
{
    if (!node.contains("attributes") || !node["attributes"].is_array())
        return {};
    const json& a = node["attributes"];
    for (size_t i = 0; i + 1 < a.size(); i += 2)
        if (a[i] == name && a[i + 1].is_string())
            return Wide(a[i + 1].get<std::string>());
    return {};
}

// ExecuteScript of the frame `frameId`: in its main world once the engine
// reported one, else in its own session's top frame when it has one.
EngineFrameScript ScriptRunner(const std::weak_ptr<ViewState>& weak, const std::string& frameId)
{
    return [weak, frameId](const std::wstring& script, ICoreWebView2ExecuteScriptCompletedHandler* handler)
    {
        auto v = weak.lock();
        auto h = Ref<ICoreWebView2ExecuteScriptCompletedHandler>::Share(handler);
        if (!v || v->closed || !v->engine || !v->engine->frames)
            return;
        auto& all = *v->engine->frames;
        if (auto w = all.worlds.find(frameId); w != all.worlds.end())
            return EngineExecuteScript(v, script, handler, w->second.first, w->second.second);
        for (auto& [session, frame] : all.sessions)
            if (frame == frameId)
                return EngineExecuteScript(v, script, handler, session, 0);
        // No document to run in yet.
        PostUi(
            [h]
            {
                if (h)
                    h->Invoke(E_FAIL, L"null");
            });
    };
}

// A frame was attached in `session`: its name is its element's, read from
// the parent's document, and FrameCreated is raised before anything else
// about the frame is handled.
void Attached(const std::shared_ptr<ViewState>& v, const std::string& session, const std::string& frameId,
              const std::string& parentId, std::function<void()> done)
{
    auto finish = [v, frameId, parentId, done](const std::wstring& name)
    {
        if (v->closed || !v->engine)
            return done();
        auto& all = FramesOf(*v->engine);
        if (all.frames.count(frameId))
            return done();
        int parent = 0;
        if (parentId != v->engine->target)
        {
            auto up = all.frames.find(parentId);
            if (up == all.frames.end())
                return done(); // the parent went first
            parent = up->second.number;
        }
        EngineFrames::Frame f;
        f.parent = parentId;
        f.number = AddEngineFrame(v, parent, name, L"about:blank", ScriptRunner(v, frameId));
        if (f.number)
            FramesOf(*v->engine).frames[frameId] = f;
        done();
    };
    engine::Call(session, "DOM.getFrameOwner", {{"frameId", frameId}},
                 [session, finish](const json& owner, const json& error)
                 {
                     if (!error.is_null() || !owner.contains("backendNodeId"))
                         return finish(L"");
                     engine::Call(session, "DOM.describeNode", {{"backendNodeId", owner["backendNodeId"]}},
                                  [finish](const json& described, const json& error) {
                                      finish(error.is_null() && described.contains("node")
                                                 ? Attribute(described["node"], "name")
                                                 : std::wstring());
                                  });
                 });
}

// The frame and every frame inside it leave the map (their objects are
// destroyed together by frames.cpp).
void Forget(EngineFrames& all, const std::string& frameId)
{
    std::vector<std::string> children;
    for (auto& [id, f] : all.frames)
        if (f.parent == frameId)
            children.push_back(id);
    for (auto& child : children)
        Forget(all, child);
    all.frames.erase(frameId);
    all.worlds.erase(frameId);
}

void Detached(const std::shared_ptr<ViewState>& v, const std::string& frameId)
{
    auto& all = FramesOf(*v->engine);
    auto it = all.frames.find(frameId);
    if (it == all.frames.end())
        return;
    const int number = it->second.number;
    Forget(all, frameId);
    DestroyEngineFrame(number);
}

// Adds one of the program's document-created scripts to a frame session;
// `done` once the engine took it. The frame's first document may already
// exist, paused before its first line: the script runs in it at once too.
void AddFrameScript(const std::shared_ptr<ViewState>& v, const std::string& session, int id, const std::wstring& script,
                    std::function<void()> done)
{
    engine::Call(session, "Page.addScriptToEvaluateOnNewDocument", {{"source", Utf8(script)}, {"runImmediately", true}},
                 [v, session, id, done](const json& result, const json& error)
                 {
                     if (error.is_null() && v->engine && v->engine->frames && result.contains("identifier"))
                         v->engine->frames->scripts[session][id] = result["identifier"].get<std::string>();
                     if (done)
                         done();
                 });
}

// An out-of-process frame's target: its session is watched as the page's
// is, with the view's settings and the program's document-created scripts
// (which the runtime runs in every frame's documents), then it runs. Other
// targets (dedicated workers, whose requests pause in the page's own
// session) are let go at once.
void TargetAttached(const std::shared_ptr<ViewState>& v, const std::string& parentSession, const json& p)
{
    const std::string session = p.value("sessionId", std::string());
    const json info = p.contains("targetInfo") ? p["targetInfo"] : json::object();
    if (session.empty())
        return;
    if (info.value("type", std::string()) != "iframe")
    {
        engine::Call(session, "Runtime.runIfWaitingForDebugger", {});
        engine::Call(parentSession, "Target.detachFromTarget", {{"sessionId", session}});
        return;
    }
    FramesOf(*v->engine).sessions[session] = info.value("targetId", std::string());
    engine::Route(session, v);
    EngineFramesWatch(v, session);
    engine::Call(session, "Page.enable", {});
    engine::Call(session, "Network.enable", {});
    engine::Call(session, "Fetch.enable", {{"patterns", EngineFramePatterns(*v)}});
    EngineSettingsFor(*v, session);
    EngineUiFrameSetUp(session,
                       [v, session]
                       {
                           // Run only once every script is in: the engine lets the
                           // frame run at once, ahead of calls its renderer has not
                           // taken yet.
                           auto left = std::make_shared<size_t>(v->documentScripts.size() + 1);
                           auto one = [session, left]
                           {
                               if (--*left == 0)
                                   engine::Call(session, "Runtime.runIfWaitingForDebugger", {});
                           };
                           for (const auto& [id, script] : v->documentScripts)
                               AddFrameScript(v, session, id, script, one);
                           one();
                       });
}

void TargetDetached(const std::shared_ptr<ViewState>& v, const std::string& session)
{
    auto& all = FramesOf(*v->engine);
    if (!all.sessions.erase(session))
        return;
    engine::Unroute(session);
    all.scripts.erase(session);
    for (auto it = all.worlds.begin(); it != all.worlds.end();)
        it = it->second.first == session ? all.worlds.erase(it) : std::next(it);
}

// A frame's document request waits for its NavigationStarting handlers.
void RequestPaused(const std::shared_ptr<ViewState>& v, const std::string& session, const json& p)
{
    auto& all = FramesOf(*v->engine);
    const std::string request = p.value("requestId", std::string());
    auto it = all.frames.find(p.value("frameId", std::string()));
    if (it == all.frames.end())
    {
        EngineFilterRequest(v, session, p,
                            [session, request] {
                                engine::Call(session, "Fetch.continueRequest", {{"requestId", request}});
                            });
        return;
    }
    const int number = it->second.number;
    const std::string frameId = it->first;
    auto& f = it->second;
    const std::string networkId = p.value("networkId", std::string());
    const bool redirect = f.nav && (p.contains("redirectedRequestId") ||
                                    (!networkId.empty() && networkId == f.networkId && !f.committed));
    if (f.nav && !redirect)
        EngineFrameCompleted(v, number, f.nav, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0);
    Navigation nav;
    nav.id = redirect ? f.nav : NextNavigationId();
    nav.uri = Wide(p["request"].value("url", std::string()));
    nav.redirected = redirect;
    const bool cancelled = EngineFrameStarting(v, number, nav);
    if (v->closed)
        return;
    auto again = all.frames.find(frameId);
    if (cancelled || again == all.frames.end())
    {
        engine::Call(session, "Fetch.failRequest", {{"requestId", request}, {"errorReason", "Aborted"}});
        if (again != all.frames.end())
            again->second.nav = 0;
        EngineFrameCompleted(v, number, nav.id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0);
        return;
    }
    auto& g = again->second;
    g.nav = nav.id;
    g.networkId = networkId;
    g.status = 0;
    g.committed = false;
    g.errorPage = false;
    EngineFilterRequest(v, session, p,
                        [session, request] {
                            engine::Call(session, "Fetch.continueRequest", {{"requestId", request}});
                        });
}

// The frame committed a document: ContentLoading. A commit without a
// request of ours (about:blank, about:srcdoc, a cached entry) is announced
// all the same, too late to be cancelled.
void Committed(const std::shared_ptr<ViewState>& v, const json& frame)
{
    auto& all = FramesOf(*v->engine);
    auto it = all.frames.find(frame.value("id", std::string()));
    if (it == all.frames.end())
        return;
    const int number = it->second.number;
    if (!it->second.nav)
    {
        Navigation nav;
        nav.id = NextNavigationId();
        nav.uri = Wide(frame.value("url", std::string()) + frame.value("urlFragment", std::string()));
        const std::string frameId = it->first;
        EngineFrameStarting(v, number, nav);
        it = all.frames.find(frameId);
        if (v->closed || it == all.frames.end())
            return;
        it->second.nav = nav.id;
        it->second.status = 0;
    }
    it->second.committed = true;
    it->second.errorPage = frame.contains("unreachableUrl");
    EngineFrameContentLoading(number, it->second.nav, it->second.errorPage);
}

void Lifecycle(const std::shared_ptr<ViewState>& v, const json& p)
{
    auto& all = FramesOf(*v->engine);
    auto it = all.frames.find(p.value("frameId", std::string()));
    if (it == all.frames.end() || !it->second.nav || !it->second.committed)
        return;
    auto& f = it->second;
    const std::string name = p.value("name", std::string());
    if (name == "DOMContentLoaded")
        EngineFrameContentLoaded(f.number, f.nav);
    else if (name == "load")
    {
        const UINT64 nav = f.nav;
        f.nav = 0;
        const bool ok = !f.errorPage && f.status < 400;
        EngineFrameCompleted(v, f.number, nav, ok,
                             f.errorPage ? COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR
                                         : COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN,
                             f.status);
    }
}

void Failed(const std::shared_ptr<ViewState>& v, const json& p)
{
    auto& all = FramesOf(*v->engine);
    for (auto& [id, f] : all.frames)
        if (f.nav && !f.committed && f.networkId == p.value("requestId", std::string()))
        {
            // An aborted request commits nothing; other failures commit an
            // error page, which ends the navigation at its load.
            if (p.value("canceled", false) || p.value("errorText", std::string()) == "net::ERR_ABORTED")
            {
                const UINT64 nav = f.nav;
                f.nav = 0;
                EngineFrameCompleted(v, f.number, nav, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0);
            }
            return;
        }
}

} // namespace

void EngineFramesWatch(const std::shared_ptr<ViewState>& v, const std::string& session)
{
    (void)v;
    engine::Call(session, "Target.setAutoAttach",
                 {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
    engine::Call(session, "Page.setLifecycleEventsEnabled", {{"enabled", true}});
    engine::Call(session, "Runtime.enable", {});
}

std::vector<std::string> EngineFrameSessions(const EnginePage& page)
{
    std::vector<std::string> out;
    if (page.frames)
        for (const auto& [session, frame] : page.frames->sessions)
            out.push_back(session);
    return out;
}

bool EngineFrameSession(const EnginePage& page, const std::string& session)
{
    return page.frames && page.frames->sessions.count(session);
}

void EngineFramesFetchChanged(const std::shared_ptr<ViewState>& v)
{
    if (!v->engine->frames)
        return;
    for (auto& [session, frame] : v->engine->frames->sessions)
        engine::Call(session, "Fetch.enable", {{"patterns", EngineFramePatterns(*v)}});
}

void EngineFramesAddScript(const std::shared_ptr<ViewState>& v, int id, const std::wstring& script)
{
    for (const auto& session : EngineFrameSessions(*v->engine))
        AddFrameScript(v, session, id, script, nullptr);
}

void EngineFramesRemoveScript(const std::shared_ptr<ViewState>& v, int id)
{
    if (!v->engine->frames)
        return;
    for (auto& [session, ids] : v->engine->frames->scripts)
        if (auto it = ids.find(id); it != ids.end())
        {
            engine::Call(session, "Page.removeScriptToEvaluateOnNewDocument", {{"identifier", it->second}});
            ids.erase(it);
        }
}

void EngineFramesClosed(EnginePage& page)
{
    if (!page.frames)
        return;
    for (auto& [session, frame] : page.frames->sessions)
        engine::Unroute(session);
    page.frames->sessions.clear();
}

bool EngineFrameEvent(const std::shared_ptr<ViewState>& v, const std::string& session, const std::string& method,
                      const json& p)
{
    auto& page = *v->engine;
    // In a frame's own session every frame is a frame of ours; in the page's,
    // all but the top one.
    auto isFrame = [&](const std::string& frameId) { return !frameId.empty() && frameId != page.target; };
    if (method == "Page.frameAttached")
    {
        const std::string frameId = p.value("frameId", std::string());
        const std::string parentId = p.value("parentFrameId", std::string());
        engine::Step(v, [v, session, frameId, parentId](std::function<void()> done)
                     { Attached(v, session, frameId, parentId, done); });
        return true;
    }
    if (method == "Page.frameDetached")
    {
        // A frame swapped into a process of its own lives on.
        if (p.value("reason", std::string()) != "swap")
            engine::StepNow(v, [v, frameId = p.value("frameId", std::string())] { Detached(v, frameId); });
        return true;
    }
    if (method == "Page.frameNavigated")
    {
        const json& frame = p["frame"];
        if (!isFrame(frame.value("id", std::string())))
        {
            // A new top document: its frames are new ones.
            engine::StepNow(v, [v] { FramesOf(*v->engine).frames.clear(); });
            return false;
        }
        engine::StepNow(v, [v, frame] { Committed(v, frame); });
        return true;
    }
    if (method == "Page.lifecycleEvent")
    {
        if (!isFrame(p.value("frameId", std::string())))
            return false;
        engine::StepNow(v, [v, p] { Lifecycle(v, p); });
        return true;
    }
    if (method == "Fetch.requestPaused")
    {
        if (!isFrame(p.value("frameId", std::string())))
            return false;
        engine::StepNow(v, [v, session, p] { RequestPaused(v, session, p); });
        return true;
    }
    if (method == "Network.responseReceived")
    {
        if (p.value("type", std::string()) != "Document" || !isFrame(p.value("frameId", std::string())))
            return false;
        engine::StepNow(v,
                        [v, p]
                        {
                            auto& all = FramesOf(*v->engine);
                            auto it = all.frames.find(p.value("frameId", std::string()));
                            if (it != all.frames.end() && it->second.nav &&
                                it->second.networkId == p.value("requestId", std::string()))
                                it->second.status = p["response"].value("status", 0);
                        });
        return true;
    }
    if (method == "Network.loadingFailed")
    {
        if (p.value("type", std::string()) != "Document")
            return false;
        // The top document's own failure is the page's concern too.
        engine::StepNow(v, [v, p] { Failed(v, p); });
        return session != page.session;
    }
    if (method == "Runtime.executionContextCreated")
    {
        const json& c = p["context"];
        const json aux = c.contains("auxData") ? c["auxData"] : json::object();
        if (aux.value("isDefault", false) && aux.contains("frameId"))
            FramesOf(page).worlds[aux["frameId"].get<std::string>()] = {session, c.value("id", 0)};
        return true;
    }
    if (method == "Runtime.executionContextDestroyed" || method == "Runtime.executionContextsCleared")
    {
        const int id = p.value("executionContextId", 0);
        auto& worlds = FramesOf(page).worlds;
        for (auto it = worlds.begin(); it != worlds.end();)
            it = it->second.first == session && (!id || it->second.second == id) ? worlds.erase(it) : std::next(it);
        return true;
    }
    if (method == "Target.attachedToTarget")
    {
        TargetAttached(v, session, p);
        return true;
    }
    if (method == "Target.detachedFromTarget")
    {
        TargetDetached(v, p.value("sessionId", std::string()));
        return true;
    }
    return session != page.session;
}

} // namespace wv
