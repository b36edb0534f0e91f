// New windows in engine mode. A window a page opens (window.open, a link or a
// form to a new window) is a new page of the engine, which the browser's
// auto-attach holds before it loads anything (waitForDebuggerOnStart), while
// the opening page waits in window.open. The opener's Page.windowOpen brings
// the address, the user gesture, the name and the features, and
// NewWindowRequested runs on them. The held page becomes the view a handler
// hands back as NewWindow as soon as both are there (the view's sessions
// move to it and its own blank page closes, so the opener's window object
// and the new page's window.opener are each other's, and the program's calls
// on the view reach it; a window without an opener loads in the view's own
// page instead), and runs once the handlers and any deferral are done; or it
// closes before loading (handled without a view: window.open returns a
// window that is already closed), or it goes on as a window of the engine's
// own that no view shows (not handled).
#include "engine.h"
#include "handover.h"

#include <deque>
#include <map>

namespace wv
{

namespace
{

// One window a view's page opened, from the engine's first word of it to
// the handlers' decision. Page.windowOpen and the new page's attachment
// arrive separately; each pairs with the opener's oldest opening that lacks it.
struct Opening
{
    std::string opener; // the opener's target
    int openerView = 0;
    std::string uri;
    bool announced = false; // Page.windowOpen came (and the event was raised)
    bool decided = false;
    std::weak_ptr<ViewState> into; // the view handed back as the new window
    bool handled = false;
    bool userGesture = false;
    bool noOpener = false;       // the held page cannot reach its opener
    std::string target, session; // the held page and its auto-attached session
    // The view the held page went to once handed over (before the decision),
    // and whether it is there, ready to run.
    std::weak_ptr<ViewState> adoptedInto;
    bool adopting = false;
    bool adopted = false;
};

std::deque<std::shared_ptr<Opening>> g_openings; // the environment's thread only
std::map<int, std::vector<HeldCall>> g_held;     // by view id; the same thread

std::shared_ptr<ViewState> ViewOfPage(const std::string& target)
{
    for (auto& v : AllViews())
        if (v->engine && !v->engine->closed && !v->closed && v->engine->target == target)
            return v;
    return nullptr;
}

// The opener's oldest opening still waiting for its announcement (or for
// its page), made when there is none.
std::shared_ptr<Opening> Pair(const std::string& opener, bool announcement)
{
    for (auto& o : g_openings)
        if (o->opener == opener && (announcement ? !o->announced : o->target.empty()))
            return o;
    auto o = std::make_shared<Opening>();
    o->opener = opener;
    g_openings.push_back(o);
    return o;
}

// Lets a held page run; the runtime's hold on it ends.
void Resume(const std::string& session)
{
    engine::Call(session, "Runtime.runIfWaitingForDebugger", {},
                 [session](const json&, const json&) {
                     engine::Call("", "Target.detachFromTarget", {{"sessionId", session}});
                 });
}

// Closes a held page unloaded. The opening page waits in window.open until
// the held page runs, so it must run, with every request held by its Fetch
// domain. A request still held when the page's session goes is let go by the
// engine, and may reach its server before the page is gone: so the page's
// document request is failed first (EngineDiscardedPageEvent), and only
// then does the page close. An address that makes no request closes at once.
std::map<std::string, std::string> g_discarding; // session -> target

void Discard(const std::string& target, const std::string& session, bool requests)
{
    g_discarding[session] = target;
    engine::Call(session, "Fetch.enable", {{"patterns", json::array({{{"urlPattern", "*"}}})}},
                 [target, session, requests](const json&, const json&)
                 {
                     engine::Call(session, "Runtime.runIfWaitingForDebugger", {},
                                  [target, session, requests](const json&, const json& error)
                                  {
                                      if (requests && error.is_null())
                                          return;
                                      g_discarding.erase(session);
                                      engine::Call("", "Target.closeTarget", {{"targetId", target}});
                                  });
                 });
}

bool MakesRequest(const std::string& uri)
{
    return uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0;
}

// The view's document scripts, added to its new page before that page's
// first document; then `then`.
void CarryScripts(const std::shared_ptr<ViewState>& v, const std::shared_ptr<EnginePage>& page,
                  std::function<void()> then)
{
    auto left = std::make_shared<size_t>(v->documentScripts.size() + 1);
    auto one = [then, left]
    {
        if (--*left == 0)
            then();
    };
    for (const auto& [id, script] : v->documentScripts)
        engine::Call(page->session, "Page.addScriptToEvaluateOnNewDocument", {{"source", Utf8(script)}},
                     [page, id, one](const json& result, const json& error)
                     {
                         if (error.is_null() && result.is_object() && result.contains("identifier"))
                             page->documentScripts[id] = result["identifier"].get<std::string>();
                         one();
                     });
    one();
}

// The held page becomes the view's: what the program set up for the view's
// documents (document scripts, mapped hosts, web messages) applies to it, as
// it would have to the view's own page; the program's DevTools session starts
// afresh on it, and the calls the program made on it since the hand-over go
// to the new page (they are not waited for). The page runs once the decision
// is in: the handlers returned and any deferral completed.
void Adopt(const std::shared_ptr<ViewState>& v, const std::shared_ptr<Opening>& o)
{
    o->adopting = true;
    o->adoptedInto = v;
    const std::string session = o->session;
    engine::Retire(*v->engine);
    auto page = std::make_shared<EnginePage>();
    page->target = o->target;
    engine::AttachPage(v, page,
                       [v, o, page, session](HRESULT hr)
                       {
                           if (FAILED(hr) || v->closed)
                           {
                               EngineReleaseDevTools(v);
                               return Discard(page->target, session, false);
                           }
                           EngineReleaseDevTools(v);
                           CarryScripts(v, page,
                                        [o, session]
                                        {
                                            o->adopted = true;
                                            if (o->decided)
                                                Resume(session);
                                        });
                       });
}

// A view handed back as the new window takes the held page as soon as both
// are there, so that what the program sets up on it before completing the
// deferral reaches the new page and is answered by it.
void AdoptEarly(const std::shared_ptr<Opening>& o)
{
    auto into = o->into.lock();
    if (o->adopting || o->decided || o->target.empty() || !into || into->closed || !into->engine ||
        into->engine->closed)
        return;
    // A window without an opener loads in the view's own page (OpenInView):
    // the calls go there.
    if (o->noOpener)
        return EngineReleaseDevTools(into);
    Adopt(into, o);
}

// A window without an opener has nothing of the opening page to keep, and
// the engine holds it in a page of a process of its own that answers no
// session before it runs: the view's own page loads the address instead (as
// a navigation the page started, with the request's gesture), once the
// program's calls since the hand-over went out, and the held page closes.
void OpenInView(const std::shared_ptr<ViewState>& v, const std::shared_ptr<Opening>& o)
{
    Discard(o->target, o->session, MakesRequest(o->uri));
    EngineReleaseDevTools(v,
                          [v, uri = o->uri, user = o->userGesture]
                          {
                              if (v->closed || !v->engine || v->engine->closed)
                                  return;
                              Navigation nav;
                              nav.uri = Wide(uri);
                              nav.userInitiated = user;
                              StartNavigation(v, std::move(nav));
                          });
}

void Settle(const std::shared_ptr<Opening>& o)
{
    if (!o->decided || o->target.empty())
        return;
    std::erase(g_openings, o);
    if (o->adopting)
    {
        // Handed over already: it runs now, or once it is ready. A view that
        // closed meanwhile took the page with it.
        auto adopted = o->adoptedInto.lock();
        if (o->adopted && adopted && !adopted->closed)
            Resume(o->session);
        // Another view named later gets nothing of it.
        if (auto into = o->into.lock(); into && into != adopted)
            EngineReleaseDevTools(into);
        return;
    }
    auto into = o->into.lock();
    if (into && !into->closed && into->engine && !into->engine->closed)
        return o->noOpener ? OpenInView(into, o) : Adopt(into, o);
    if (into)
        EngineReleaseDevTools(into);
    if (o->handled || into)
    {
        // Handled without a view (or with one that can show no engine page):
        // the window never loads.
        return Discard(o->target, o->session, MakesRequest(o->uri));
    }
    // Unhandled: the engine's own window, which the program cannot reach.
    Emit({{"event", "runtimeWindow"}, {"view", o->openerView}, {"uri", o->uri}});
    Resume(o->session);
}

// The documented features of the engine's list ("left=10", "menubar" ...):
// the engine names menubar, toolbar, status and scrollbars only for a window
// that is not a pop-up, and the runtime shows all four for such a window and
// none for a pop-up.
json Features(const json& list)
{
    json out = json::object();
    std::set<std::string> flags;
    if (list.is_array())
        for (const auto& item : list)
        {
            if (!item.is_string())
                continue;
            const std::string text = item.get<std::string>();
            const size_t eq = text.find('=');
            if (eq == std::string::npos)
            {
                flags.insert(text);
                continue;
            }
            const std::string key = text.substr(0, eq);
            if (key == "left" || key == "top" || key == "width" || key == "height")
            {
                const double n = std::strtod(text.c_str() + eq + 1, nullptr);
                out[key] = n <= 0 ? 0u : n >= 4294967295.0 ? 4294967295u : static_cast<unsigned>(n);
            }
        }
    const bool window =
        flags.count("menubar") && flags.count("toolbar") && flags.count("status") && flags.count("scrollbars");
    for (const char* key : {"menuBar", "status", "toolbar", "scrollBars"})
        out[key] = window;
    return out;
}

} // namespace

void EngineDiscardedPageEvent(const std::string& session, const std::string& method, const json& params)
{
    const auto it = g_discarding.find(session);
    if (it == g_discarding.end() || method != "Fetch.requestPaused")
        return;
    const std::string target = it->second;
    g_discarding.erase(it);
    engine::Call(session, "Fetch.failRequest",
                 {{"requestId", params.value("requestId", std::string())}, {"errorReason", "BlockedByClient"}},
                 [target](const json&, const json&) {
                     engine::Call("", "Target.closeTarget", {{"targetId", target}});
                 });
}

void EngineHoldDevTools(const std::shared_ptr<ViewState>& v)
{
    g_held.try_emplace(v->id);
}

bool EngineKeepIfHeld(const ViewState& v, HeldCall& send)
{
    const auto it = g_held.find(v.id);
    if (it == g_held.end())
        return false;
    it->second.push_back(std::move(send));
    return true;
}

void EngineReleaseDevTools(const std::shared_ptr<ViewState>& v, std::function<void()> then)
{
    std::vector<HeldCall> held;
    if (const auto it = g_held.find(v->id); it != g_held.end())
    {
        held = std::move(it->second);
        g_held.erase(it);
    }
    if (held.empty())
    {
        if (then)
            then();
        return;
    }
    auto left = std::make_shared<size_t>(held.size());
    auto sent = [left, then]
    {
        if (--*left == 0 && then)
            then();
    };
    for (auto& send : held)
        send(sent);
}

void EngineWindowsWatch()
{
    engine::Call(
        "", "Target.setAutoAttach",
        {{"autoAttach", true},
         {"waitForDebuggerOnStart", true},
         {"flatten", true},
         // Shared and service workers belong to no page: the
         // browser's session watches their requests.
         {"filter", json::array({{{"type", "page"}}, {{"type", "shared_worker"}}, {{"type", "service_worker"}}})}});
}

void EngineWindowAttached(const json& params)
{
    const std::string session = params.value("sessionId", std::string());
    if (!params.value("waitingForDebugger", false) || session.empty())
        return;
    const json& info = params.contains("targetInfo") ? params["targetInfo"] : json::object();
    const std::string opener = info.value("openerId", std::string());
    if (opener.empty() || !ViewOfPage(opener))
    {
        // The runtime's own pages, and windows of pages no view shows.
        Resume(session);
        return;
    }
    auto o = Pair(opener, false);
    o->target = info.value("targetId", std::string());
    o->session = session;
    o->noOpener = !info.value("canAccessOpener", true);
    AdoptEarly(o);
    Settle(o);
}

void EngineWindowOpen(const std::shared_ptr<ViewState>& v, const json& p)
{
    auto o = Pair(v->engine->target, true);
    o->announced = true;
    o->openerView = v->id;
    o->uri = p.value("url", std::string());
    o->userGesture = p.value("userGesture", false);
    // "_blank" names no window: the new window's own name is empty.
    std::string name = p.value("windowName", std::string());
    if (name == "_blank")
        name.clear();
    const json inputs = {{"uri", o->uri}, {"userInitiated", p.value("userGesture", false)}, {"name", name}};
    RaiseNewWindowRequested(
        v, inputs, Features(p.contains("windowFeatures") ? p["windowFeatures"] : json()),
        [o](std::shared_ptr<ViewState> into, bool handled)
        {
            o->decided = true;
            o->into = into;
            o->handled = handled;
            Settle(o);
        },
        [o](std::shared_ptr<ViewState> into)
        {
            if (o->adopting || o->decided)
                return;
            o->into = into;
            AdoptEarly(o);
        });
}

} // namespace wv
