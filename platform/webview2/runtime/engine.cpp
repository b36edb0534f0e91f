// The engine connection: one WebSocket to the browser's DevTools endpoint,
// replies matched to their calls by id, events routed by session to the
// view that owns it, browser contexts per profile and the pages of views.
#include "engine.h"
#include "engine_text.h"
#include "handover.h"
#include "websocket.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace wv
{

namespace engine
{

namespace
{

// The connection, its reader and the calls awaiting a reply. Only the
// environment's thread touches `pending`, `routes` and `contexts`; the
// socket is shared with the reader thread (which only answers pings).
struct Connection
{
    WebSocket socket;
    bool open = false;
    long long nextId = 0;
    std::map<long long, Reply> pending;
    // Session id to the view it belongs to.
    std::map<std::string, std::weak_ptr<ViewState>> routes;
    // Browser contexts by profile key, and the pages waiting for one.
    std::map<std::wstring, std::string> contexts;
    std::map<std::wstring, std::vector<std::function<void(const std::string&, const json&)>>> waiting;
};

Connection* g_connection = nullptr; // made once, lives as long as the process
bool g_asked = false;
// The message being dispatched, as the engine wrote it (environment's thread;
// null between messages).
const std::string* g_dispatching = nullptr;

// The message whose text RawText reads while it lives. A reply that no
// message carries (the connection closed, an unreadable answer) runs with
// none, even inside a nested loop of another message's handler.
struct DispatchingText
{
    explicit DispatchingText(const std::string* text) : outer(g_dispatching) { g_dispatching = text; }
    ~DispatchingText() { g_dispatching = outer; }
    DispatchingText(const DispatchingText&) = delete;
    DispatchingText& operator=(const DispatchingText&) = delete;
    const std::string* outer;
};

json ClosedError()
{
    return {{"code", -32000}, {"message", "the engine connection is closed"}};
}

std::shared_ptr<ViewState> ViewOfTarget(const std::string& target)
{
    for (auto& v : AllViews())
        if (v->engine && v->engine->target == target && !v->closed)
            return v;
    return nullptr;
}

void Dispatch(const json& message)
{
    Connection& c = *g_connection;
    if (getenv("ZELT_ENGINE_TRACE"))
        fprintf(stderr, "<- %s\n", message.dump().substr(0, 300).c_str());
    if (message.contains("id"))
    {
        auto it = c.pending.find(message["id"].get<long long>());
        if (it == c.pending.end())
            return;
        Reply reply = std::move(it->second);
        c.pending.erase(it);
        if (!reply)
            return;
        if (message.contains("error"))
            reply(json(), message["error"]);
        else
            reply(message.contains("result") ? message["result"] : json::object(), json());
        return;
    }
    const std::string method = message.value("method", std::string());
    const json params = message.contains("params") ? message["params"] : json::object();
    const std::string session = message.value("sessionId", std::string());
    if (session.empty())
    {
        if (EngineDownloadEvent(method, params))
            return;
        // The browser's own events: a page's title or address changed.
        if (method == "Target.targetInfoChanged")
        {
            if (auto v = ViewOfTarget(params["targetInfo"].value("targetId", std::string())))
                EngineTitleMaybeChanged(v);
        }
        else if (method == "Target.attachedToTarget")
        {
            const std::string type = params.contains("targetInfo") ? params["targetInfo"].value("type", "") : "";
            if (type == "shared_worker" || type == "service_worker")
                EngineWorkerAttached(params);
            else
                EngineWindowAttached(params);
        }
        else if (method == "Fetch.requestPaused")
            EngineBrowserRequestPaused(params);
        return;
    }
    auto route = c.routes.find(session);
    if (route == c.routes.end())
    {
        EngineDiscardedPageEvent(session, method, params);
        return;
    }
    auto v = route->second.lock();
    if (!v || v->closed || !v->engine)
        return;
    const bool own = session == v->engine->session || EngineFrameSession(*v->engine, session);
    if (own && method == "Fetch.requestPaused" && EngineSubresourcePaused(v, session, params))
        return;
    if (own && method == "Page.frameNavigated")
        EngineNoteOrigin(v, params);
    // Downloads and dialogs are the page's whatever frame they come from.
    if (own && method == "Network.responseReceived")
        EngineDocumentResponse(params);
    else if (own && method == "Page.javascriptDialogOpening")
        return EngineScriptDialog(v, session, params);
    if (session == v->engine->session)
        EnginePageEvent(v, method, params);
    else if (EngineFrameSession(*v->engine, session))
        EngineFrameEvent(v, session, method, params);
    else
    {
        // The program's session, or a child session it attached there.
        if (method == "Target.attachedToTarget" && params.contains("sessionId"))
        {
            const std::string child = params["sessionId"].get<std::string>();
            v->engine->childSessions.insert(child);
            c.routes[child] = v;
        }
        else if (method == "Target.detachedFromTarget" && params.contains("sessionId"))
        {
            v->engine->childSessions.erase(params["sessionId"].get<std::string>());
            c.routes.erase(params["sessionId"].get<std::string>());
        }
        EngineProgramEvent(v, method, params, session == v->engine->programSession ? std::string() : session);
    }
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The UTF-16 unit of a `\uXXXX` escape starting at `at` (the backslash), or -1.
int EscapedUnit(const std::string& text, size_t at)
{
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return -1;
    int unit = 0;
    for (size_t i = at + 2; i < at + 6; ++i)
    {
        const int d = HexDigit(text[i]);
        if (d < 0)
            return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

// The engine escapes a lone surrogate half of a JavaScript string (a page
// title "t\udc00") as `\udc00`, which strict JSON refuses, and UTF-8 (hence
// the runtime's wide strings) cannot carry on its own: each lone half becomes
// U+FFFD here, whole pairs stay. Backslashes only occur inside strings, so
// walking the escapes is enough.
std::string WithoutLoneHalves(const std::string& text)
{
    if (text.find("\\u") == std::string::npos)
        return text;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\\' || i + 1 >= text.size())
        {
            out += text[i];
            continue;
        }
        const int unit = EscapedUnit(text, i);
        if (unit < 0xD800 || unit > 0xDFFF)
        {
            out.append(text, i, 2); // any other escape, copied whole
            ++i;
            continue;
        }
        const int next = EscapedUnit(text, i + 6);
        if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF)
        {
            out.append(text, i, 12);
            i += 11;
            continue;
        }
        out += "\\ufffd";
        i += 5;
    }
    return out;
}

size_t SkipSpace(std::string_view text, size_t i)
{
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    return i;
}

// Past the string whose opening quote is at `i`.
size_t SkipString(std::string_view text, size_t i)
{
    for (++i; i < text.size(); ++i)
    {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return std::string_view::npos;
}

// Past the value that starts at `i` (the message parsed, so it is whole).
size_t SkipValue(std::string_view text, size_t i)
{
    if (i >= text.size())
        return std::string_view::npos;
    if (text[i] == '"')
        return SkipString(text, i);
    if (text[i] != '{' && text[i] != '[')
    {
        while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && text[i] != ' ' &&
               text[i] != '\t' && text[i] != '\r' && text[i] != '\n')
            ++i;
        return i;
    }
    int depth = 0;
    while (i < text.size())
    {
        const char c = text[i];
        if (c == '"')
        {
            i = SkipString(text, i);
            if (i == std::string_view::npos)
                return i;
            continue;
        }
        ++i;
        if (c == '{' || c == '[')
            ++depth;
        else if ((c == '}' || c == ']') && --depth == 0)
            return i;
    }
    return std::string_view::npos;
}

// The text of member `key` of the object `object` (its whole text), or
// empty. The protocol's member names need no escapes.
std::string_view MemberText(std::string_view object, std::string_view key)
{
    size_t i = SkipSpace(object, 0);
    if (i >= object.size() || object[i] != '{')
        return {};
    ++i;
    while (true)
    {
        i = SkipSpace(object, i);
        if (i >= object.size() || object[i] != '"')
            return {};
        const size_t nameEnd = SkipString(object, i);
        if (nameEnd == std::string_view::npos)
            return {};
        const std::string_view name = object.substr(i + 1, nameEnd - i - 2);
        i = SkipSpace(object, nameEnd);
        if (i >= object.size() || object[i] != ':')
            return {};
        i = SkipSpace(object, i + 1);
        const size_t valueEnd = SkipValue(object, i);
        if (valueEnd == std::string_view::npos)
            return {};
        if (name == key)
            return object.substr(i, valueEnd - i);
        i = SkipSpace(object, valueEnd);
        if (i >= object.size() || object[i] != ',')
            return {};
        ++i;
    }
}

// The id of a reply that could not be parsed, when its start can be read
// (the engine writes a reply's id first); -1 otherwise.
long long UnreadableReplyId(const std::string& text)
{
    static const std::string kStart = "{\"id\":";
    if (text.compare(0, kStart.size(), kStart) != 0)
        return -1;
    long long id = 0;
    size_t i = kStart.size();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && id < (1LL << 53); ++i)
        id = id * 10 + (text[i] - '0');
    return i > kStart.size() && i < text.size() && text[i] == ',' ? id : -1;
}

// A message that is not JSON still answers its call, if it names one: a
// call must never wait for ever.
void Unreadable(long long id)
{
    Connection& c = *g_connection;
    auto it = c.pending.find(id);
    if (it == c.pending.end())
        return;
    Reply reply = std::move(it->second);
    c.pending.erase(it);
    DispatchingText none(nullptr);
    if (reply)
        reply(json(), {{"code", -32700}, {"message", "the engine's answer could not be read"}});
}

void ConnectionClosed()
{
    Connection& c = *g_connection;
    c.open = false;
    auto pending = std::move(c.pending);
    c.pending.clear();
    DispatchingText none(nullptr);
    for (auto& [id, reply] : pending)
        if (reply)
            reply(json(), ClosedError());
}

} // namespace

bool Active()
{
    return g_connection && g_asked;
}

HRESULT ConnectIfAsked()
{
    if (g_connection)
        return g_connection->open || !g_asked ? S_OK : HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED);
    wchar_t value[512] = {};
    const DWORD n = GetEnvironmentVariableW(L"ZELT_WEBVIEW2_ENGINE", value, 512);
    if (n == 0 || n >= 512)
        return S_OK;
    g_asked = true;
    auto* c = new Connection();
    if (const HRESULT hr = c->socket.Open(Utf8(value)); FAILED(hr))
    {
        delete c;
        return hr;
    }
    c->open = true;
    g_connection = c;
    c->socket.Start(
        [](std::string text)
        {
            // Parsed here, handled on the environment's thread in order.
            json message = json::parse(WithoutLoneHalves(text), nullptr, false);
            if (message.is_object())
                PostUi(
                    [message = std::move(message), text = std::move(text)]
                    {
                        // A handler may run a nested loop that dispatches
                        // the next message.
                        DispatchingText dispatching(&text);
                        Dispatch(message);
                    });
            else if (const long long id = UnreadableReplyId(text); id >= 0)
                PostUi([id] { Unreadable(id); });
        },
        [] { PostUi([] { ConnectionClosed(); }); });
    // Title and address changes of every page arrive as browser events.
    Call("", "Target.setDiscoverTargets", {{"discover", true}});
    // Every new page waits until the runtime lets it run, so that a window a
    // page opens loads nothing before NewWindowRequested is decided.
    EngineWindowsWatch();
    return S_OK;
}

std::string RawText(std::initializer_list<std::string_view> path)
{
    if (!g_dispatching)
        return {};
    std::string_view value = *g_dispatching;
    for (const std::string_view key : path)
        if ((value = MemberText(value, key)).empty())
            return {};
    return std::string(value);
}

void Call(const std::string& session, const std::string& method, const json& params, Reply reply)
{
    if (EnginePatternsDue())
        EngineSendDuePatterns();
    Connection* c = g_connection;
    if (!c || !c->open)
    {
        if (reply)
            PostUi(
                [reply]
                {
                    DispatchingText none(nullptr);
                    reply(json(), ClosedError());
                });
        return;
    }
    const long long id = ++c->nextId;
    json message = {{"id", id}, {"method", method}, {"params", params.is_null() ? json::object() : params}};
    if (!session.empty())
        message["sessionId"] = session;
    c->pending[id] = std::move(reply);
    if (getenv("ZELT_ENGINE_TRACE"))
        fprintf(stderr, "-> %s\n", message.dump().substr(0, 300).c_str());
    if (!c->socket.SendText(message.dump(-1, ' ', false, json::error_handler_t::replace)))
    {
        // Answered as if the engine had gone (the reader reports the close).
        Reply r = std::move(c->pending[id]);
        c->pending.erase(id);
        if (r)
            PostUi(
                [r]
                {
                    DispatchingText none(nullptr);
                    r(json(), ClosedError());
                });
    }
}

namespace
{

// A script of the runtime's world that tells it when the page's title changes.
std::string TitleWatcher()
{
    return std::string("(() => { let last = document.title; new MutationObserver(() => { "
                       "if (document.title !== last) { last = document.title; ") +
           kTitleBinding + "(''); } }).observe(document, {subtree: true, childList: true, characterData: true}); })();";
}

// The browser context of a profile, made on first use.
void WithContext(const std::wstring& key, std::function<void(const std::string&, const json&)> then)
{
    Connection& c = *g_connection;
    if (auto it = c.contexts.find(key); it != c.contexts.end())
    {
        PostUi([then, id = it->second] { then(id, json()); });
        return;
    }
    auto& waiting = c.waiting[key];
    waiting.push_back(std::move(then));
    if (waiting.size() > 1)
        return; // already asked
    Call("", "Target.createBrowserContext", {{"disposeOnDetach", false}},
         [key](const json& result, const json& error)
         {
             Connection& c = *g_connection;
             const std::string id = error.is_null() ? result.value("browserContextId", std::string()) : "";
             auto answer = [key, id](const json& error)
             {
                 Connection& c = *g_connection;
                 if (error.is_null())
                     c.contexts[key] = id;
                 auto waiters = std::move(c.waiting[key]);
                 c.waiting.erase(key);
                 for (auto& w : waiters)
                     w(error.is_null() ? id : "", error);
             };
             if (id.empty())
                 return answer(error.is_null() ? ClosedError() : error);
             // Its downloads go where the runtime can take them from before
             // any page of it exists.
             EngineDownloadsFor(id, [answer](const json&, const json& error) { answer(error); });
         });
}

HRESULT Failed(const json& error)
{
    (void)error;
    return HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED);
}

void RunSteps(const std::shared_ptr<ViewState>& v)
{
    auto& page = *v->engine;
    if (page.stepping || page.steps.empty())
        return;
    if (ApiCall::Current())
    {
        // A step raises events, and none may run inside the program's call
        // (a navigation method, a deferral's completion): it starts on a
        // later turn, still in queue order.
        PostUi(
            [v]
            {
                if (v->engine)
                    RunSteps(v);
            });
        return;
    }
    page.stepping = true;
    auto step = std::move(page.steps.front());
    page.steps.pop_front();
    auto finished = std::make_shared<bool>(false);
    step(
        [v, finished]
        {
            if (*finished)
                return;
            *finished = true;
            v->engine->stepping = false;
            RunSteps(v);
        });
}

} // namespace

void Step(const std::shared_ptr<ViewState>& v, std::function<void(std::function<void()> done)> step)
{
    if (!v->engine || v->engine->closed)
        return;
    v->engine->steps.push_back(std::move(step));
    RunSteps(v);
}

void StepNow(const std::shared_ptr<ViewState>& v, std::function<void()> step)
{
    Step(v,
         [step = std::move(step)](std::function<void()> done)
         {
             step();
             done();
         });
}

void Route(const std::string& session, const std::shared_ptr<ViewState>& v)
{
    if (g_connection)
        g_connection->routes[session] = v;
}

void Unroute(const std::string& session)
{
    if (g_connection)
        g_connection->routes.erase(session);
}

void OpenPage(const std::shared_ptr<ViewState>& v, const std::wstring& userDataFolder,
              std::function<void(HRESULT)> done)
{
    if (!Active())
    {
        PostUi([done] { done(HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED)); });
        return;
    }
    // Private views of a profile share one context apart from the profile's.
    const std::wstring key = userDataFolder + L"|" + (v->profileName.empty() ? L"Default" : v->profileName) +
                             (v->inPrivate ? L"|private" : L"");
    auto page = std::make_shared<EnginePage>();
    WithContext(key,
                [v, page, done](const std::string& context, const json& error)
                {
                    if (!error.is_null())
                        return done(Failed(error));
                    page->context = context;
                    EngineNoteContext(context);
                    Call("", "Target.createTarget", {{"url", "about:blank"}, {"browserContextId", context}},
                         [v, page, done](const json& created, const json& error)
                         {
                             if (!error.is_null())
                                 return done(Failed(error));
                             page->target = created.value("targetId", std::string());
                             AttachPage(v, page, done);
                         });
                });
}

void AttachPage(const std::shared_ptr<ViewState>& v, std::shared_ptr<EnginePage> page,
                std::function<void(HRESULT)> done)
{
    // A page the engine opened itself (a window a page opened): its
    // browser context, for what is cleared and noted of it.
    if (page->context.empty())
        Call("", "Target.getTargetInfo", {{"targetId", page->target}},
             [page](const json& result, const json& error)
             {
                 if (!error.is_null() || !result.contains("targetInfo"))
                     return;
                 page->context = result["targetInfo"].value("browserContextId", std::string());
                 EngineNoteContext(page->context);
             });
    const json attach = {{"targetId", page->target}, {"flatten", true}};
    Call("", "Target.attachToTarget", attach,
         [v, page, done, attach](const json& own, const json& error)
         {
             if (!error.is_null())
                 return done(Failed(error));
             page->session = own.value("sessionId", std::string());
             Call("", "Target.attachToTarget", attach,
                  [v, page, done](const json& program, const json& error)
                  {
                      if (!error.is_null())
                          return done(Failed(error));
                      page->programSession = program.value("sessionId", std::string());
                      Connection& c = *g_connection;
                      c.routes[page->session] = v;
                      c.routes[page->programSession] = v;
                      v->engine = page;
                      // Document requests of the page wait for NavigationStarting's handlers.
                      // The page is ready once every domain answered (in any order: Page
                      // answers last, and its events before that would be lost).
                      auto left = std::make_shared<int>(7);
                      auto failed = std::make_shared<json>();
                      auto enabled = [page, done, left, failed](const json&, const json& error)
                      {
                          if (!error.is_null())
                              *failed = error;
                          if (--*left > 0)
                              return;
                          if (!failed->is_null())
                              return done(Failed(*failed));
                          Call(page->session, "Page.getNavigationHistory", {},
                               [page, done](const json& history, const json& error)
                               {
                                   if (error.is_null() && history.contains("entries") && !history["entries"].empty())
                                       page->blankEntry = history["entries"][0].value("id", -1);
                                   done(S_OK);
                               });
                      };
                      // The browser reports a title a page sets after its load
                      // only when the page next navigates or closes: the page's
                      // own title is watched instead, from a world of the
                      // runtime's that page scripts never see.
                      EngineFramesWatch(v, page->session);
                      Call(page->session, "Runtime.enable", {}, enabled);
                      Call(page->session, "Runtime.addBinding",
                           {{"name", kTitleBinding}, {"executionContextName", kTitleWorld}}, enabled);
                      Call(page->session, "Page.addScriptToEvaluateOnNewDocument",
                           {{"source", TitleWatcher()}, {"worldName", kTitleWorld}}, enabled);
                      Call(page->session, "Page.enable", {}, enabled);
                      Call(page->session, "Network.enable", {}, enabled);
                      Call(page->session, "Fetch.enable", {{"patterns", EngineFetchPatterns(*v)}}, enabled);
                      EngineUiSetUp(v, enabled);
                  });
         });
}

void ClosePage(ViewState& v)
{
    if (v.engine)
    {
        Retire(*v.engine);
        // Its filters no longer select workers' requests.
        EngineWorkerFiltersChanged();
    }
}

void Retire(EnginePage& page)
{
    if (page.closed)
        return;
    page.closed = true;
    page.steps.clear();
    page.scriptsInOrder.clear();
    if (g_connection)
    {
        g_connection->routes.erase(page.session);
        g_connection->routes.erase(page.programSession);
        for (auto& child : page.childSessions)
            g_connection->routes.erase(child);
    }
    EngineFramesClosed(page);
    if (!page.target.empty())
        Call("", "Target.closeTarget", {{"targetId", page.target}});
}

} // namespace engine

} // namespace wv
