// The test configuration and the operations of the control API, shared by
// the in-process export and the driver connection. Every operation runs on
// the environment's thread.
#include "args.h"
#include "objects.h"

#include <cstdio>
#include <deque>
#include <mutex>

namespace wv
{

// Keeps what a test has armed (canned script and DevTools answers, page outcomes, failing calls,
// switched-off interfaces) and hands it to the runtime when it asks. A JSON request enters at
// RunOp, which finds its handler in the Ops table; the handler changes g_config, drives a view or
// reads state back, and a thrown OpError becomes an error reply. Query functions such as Failure,
// PageFor and ScriptAnswer read the same configuration later. Emit journals a message and passes
// it to the driver. One non-recursive mutex guards this shared state, so code holding it must not
// call Emit or a query function.
std::string DriveDownload(const json& req);
std::shared_ptr<Fired> RaiseResourceRequest(const std::shared_ptr<ViewState>& v, const json& req,
                                            std::function<void(const json& response)> then);
std::wstring JarOf(const ViewState& v);
json CookiesJson(const std::wstring& jar);
void SetCookie(const std::wstring& jar, const json& c);
std::string SetFindMatches(const std::shared_ptr<ViewState>& v, int count);

namespace
{

// One canned answer armed by the "script" or "devtools" op. Respond walks a list of these and
// Matches decides whether one applies; the fields left at their defaults put no limit on the view,
// the frame or the parameters.
struct Responder
{
    std::wstring match;  // script text or DevTools method
    bool exact = true;   // exact text, or contained in the script / params
    std::wstring params; // DevTools: text the parameters must contain
    int view = 0;        // 0: every view
    int frame = 0;       // scripts only: 0 the view and its frames alike, else only that frame
    Answer answer;
    // Respond decrements only a positive count and removes the responder when it reaches 0, so 2
    // serves two answers and then disappears.
    int times = -1; // -1: for ever
};

// A failure armed for one named call. The call's name is the map key, so a call has at most one of
// these at a time, either synchronous or asynchronous.
struct Armed
{
    HRESULT hr;
    int times; // -1: for ever
    // Selects who may consume it: Failure takes entries with false, AsyncFailure those with true.
    bool async;
};

// Everything the "reset" op puts back by assigning a fresh Config, so a new setting placed here is
// reset without further code. State kept on a view or in g_insideCalls is outside it.
struct Config
{
    // Holds only names found in Interfaces(), because the "switch" op refuses others.
    std::set<std::string> off; // interface names switched off
    std::map<std::string, Armed> failures;
    std::vector<Responder> scripts, devtools;
    // Keyed by the exact URI text. No normalising is done, so a trailing slash makes a different
    // page.
    std::map<std::wstring, Outcome> pages;
    bool holdAll = false;
    std::wstring userAgent = L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                             L"WebView2StandIn/1.0";
};

std::mutex g_lock; // guards the configuration and the journal (the driver thread reads them)
Config g_config;
std::deque<json> g_journal;

// Interface names the switches know, with their ids.
const std::map<std::string, GUID>& Interfaces()
{
    // Built once on first use and constant afterwards, so it can be read without g_lock. The macro
    // makes the key from the interface's own name, which keeps the text and the id from drifting
    // apart.
    static const std::map<std::string, GUID> kNames = {
#define WV_I(name) {#name, __uuidof(name)}
        WV_I(ICoreWebView2_2),
        WV_I(ICoreWebView2_3),
        WV_I(ICoreWebView2_4),
        WV_I(ICoreWebView2_5),
        WV_I(ICoreWebView2_6),
        WV_I(ICoreWebView2_7),
        WV_I(ICoreWebView2_8),
        WV_I(ICoreWebView2_9),
        WV_I(ICoreWebView2_10),
        WV_I(ICoreWebView2_11),
        WV_I(ICoreWebView2_12),
        WV_I(ICoreWebView2_13),
        WV_I(ICoreWebView2_14),
        WV_I(ICoreWebView2_15),
        WV_I(ICoreWebView2_16),
        WV_I(ICoreWebView2_17),
        WV_I(ICoreWebView2_18),
        WV_I(ICoreWebView2_19),
        WV_I(ICoreWebView2_20),
        WV_I(ICoreWebView2_21),
        WV_I(ICoreWebView2_22),
        WV_I(ICoreWebView2_23),
        WV_I(ICoreWebView2_24),
        WV_I(ICoreWebView2_25),
        WV_I(ICoreWebView2_26),
        WV_I(ICoreWebView2_27),
        WV_I(ICoreWebView2_28),
        WV_I(ICoreWebView2Environment2),
        WV_I(ICoreWebView2Environment3),
        WV_I(ICoreWebView2Environment4),
        WV_I(ICoreWebView2Environment5),
        WV_I(ICoreWebView2Environment6),
        WV_I(ICoreWebView2Environment7),
        WV_I(ICoreWebView2Environment8),
        WV_I(ICoreWebView2Environment9),
        WV_I(ICoreWebView2Environment10),
        WV_I(ICoreWebView2Environment11),
        WV_I(ICoreWebView2Environment12),
        WV_I(ICoreWebView2Environment13),
        WV_I(ICoreWebView2Environment14),
        WV_I(ICoreWebView2Environment15),
        WV_I(ICoreWebView2Controller2),
        WV_I(ICoreWebView2Controller3),
        WV_I(ICoreWebView2Settings2),
        WV_I(ICoreWebView2Settings3),
        WV_I(ICoreWebView2Settings4),
        WV_I(ICoreWebView2Settings5),
        WV_I(ICoreWebView2Settings6),
        WV_I(ICoreWebView2Frame2),
        WV_I(ICoreWebView2Frame3),
        WV_I(ICoreWebView2Frame4),
        WV_I(ICoreWebView2Frame5),
        WV_I(ICoreWebView2Frame6),
        WV_I(ICoreWebView2Frame7),
        WV_I(ICoreWebView2Profile2),
        WV_I(ICoreWebView2PermissionRequestedEventArgs2),
        WV_I(ICoreWebView2PermissionRequestedEventArgs3),
        WV_I(ICoreWebView2NavigationCompletedEventArgs2),
        WV_I(ICoreWebView2NewWindowRequestedEventArgs2),
        WV_I(ICoreWebView2ProcessFailedEventArgs2),
        WV_I(ICoreWebView2WebResourceRequestedEventArgs2),
        WV_I(ICoreWebView2DevToolsProtocolEventReceivedEventArgs2),
#undef WV_I
    };
    return kNames;
}

// Consumes one use of the failure armed for `call`, if there is one of the wanted kind. An entry
// of the other kind is left alone and its count is not touched. With times = 2 the first call
// leaves 1, the second reaches 0 and erases the entry, and the third finds nothing and gets no
// failure.
std::optional<HRESULT> Take(const char* call, bool async)
{
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_config.failures.find(call);
    if (it == g_config.failures.end() || it->second.async != async)
        return std::nullopt;
    // Copied out first, because the erase below invalidates the iterator.
    const HRESULT hr = it->second.hr;
    if (it->second.times > 0 && --it->second.times == 0)
        g_config.failures.erase(it);
    return hr;
}

// All conditions must hold. Zero in the responder's view or frame accepts any value, while a
// non-zero frame rejects a script run in the view itself, since ScriptAnswer passes frame 0.
bool Matches(const Responder& r, int view, int frame, const std::wstring& text, const std::wstring& params)
{
    if (r.view && r.view != view)
        return false;
    if (r.frame && r.frame != frame)
        return false;
    // In "contains" mode an empty match text is found in every script, which makes a catch-all
    // responder.
    if (r.exact ? text != r.match : text.find(r.match) == std::wstring::npos)
        return false;
    return r.params.empty() || params.find(r.params) != std::wstring::npos;
}

// Finds, counts down and copies the answer under one lock, so two callers cannot both use up the
// last remaining answer. The caller passes a list inside g_config by reference; its elements are
// touched only after the lock is taken.
std::optional<Answer> Respond(std::vector<Responder>& list, int view, int frame, const std::wstring& text,
                              const std::wstring& params)
{
    std::lock_guard<std::mutex> lock(g_lock);
    // The latest responder that matches wins, so a test can override.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (Matches(*it, view, frame, text, params))
        {
            // Taken by value, because the element may be erased before the function returns.
            Answer a = it->answer;
            // A reverse iterator's base() points one element past the one it refers to, so the
            // iterator is advanced first. For the last of three responders, rbegin().base() is
            // end(), and std::next(it).base() is index 2, the one that matched. The erase
            // invalidates `it`, which is harmless only because the function returns at once.
            if (it->times > 0 && --it->times == 0)
                list.erase(std::next(it).base());
            return a;
        }
    return std::nullopt;
}

} // namespace

// Tells whether an interface may be handed out. The switched-off names are translated to ids on
// each query, and an id that is not in the Interfaces() table is always offered.
bool Offered(const GUID& iid)
{
    std::lock_guard<std::mutex> lock(g_lock);
    // The usual case with nothing switched off leaves before any name lookup.
    if (g_config.off.empty())
        return true;
    for (const auto& name : g_config.off)
    {
        auto it = Interfaces().find(name);
        if (it != Interfaces().end() && IsEqualIID(it->second, iid))
            return false;
    }
    return true;
}

// Asks whether the named call should fail at once, and with which code. Asking uses up one of the
// armed times, so call it once per program call; Controller::Close shows the pattern.
std::optional<HRESULT> Failure(const char* call)
{
    return Take(call, false);
}
// The counterpart for entries armed with "async": true. It too uses up one of the armed times when
// it finds one.
std::optional<HRESULT> AsyncFailure(const char* call)
{
    return Take(call, true);
}

// Returns a copy, so the caller can use the outcome after the lock is gone, even if a "page" op
// replaces the entry meanwhile. No value means the test has said nothing about this URI.
std::optional<Outcome> PageFor(const std::wstring& uri)
{
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_config.pages.find(uri);
    if (it == g_config.pages.end())
        return std::nullopt;
    return it->second;
}

// The switch for all views only. A view's own holdNavigations flag is set separately by the "hold"
// op and is not looked at here.
bool HoldAll()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_config.holdAll;
}

std::wstring DefaultUserAgent()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_config.userAgent;
}

// Runs a script in the view itself, hence frame 0. Without a matching responder the script
// succeeds with the JSON text null.
Answer ScriptAnswer(int view, const std::wstring& script)
{
    if (auto a = Respond(g_config.scripts, view, 0, script, L""))
        return *a;
    return Answer{S_OK, L"null", false};
}

// Draws on the same list as ScriptAnswer, so a responder armed without a frame serves both. One
// armed with a frame number answers only that frame.
Answer FrameScriptAnswer(int view, int frame, const std::wstring& script)
{
    if (auto a = Respond(g_config.scripts, view, frame, script, L""))
        return *a;
    return Answer{S_OK, L"null", false};
}

// Here the method name is the matched text and the parameters are searched for the responder's
// `params` text. Unlike the script functions, an unmatched call fails, with E_FAIL and a JSON
// error body that names the method.
Answer DevToolsAnswer(int view, const std::wstring& method, const std::wstring& params)
{
    if (auto a = Respond(g_config.devtools, view, 0, method, params))
        return *a;
    // The protocol's own answer to a method it does not know.
    json err = {{"code", -32601}, {"message", "'" + Utf8(method) + "' wasn't found"}};
    return Answer{E_FAIL, Wide(err.dump()), false};
}

namespace
{
// Events raised inside a call of the program (ApiCall): kept until a test
// reads them with the "strictness" op, which a reset does not forget.
json g_insideCalls = json::array();
} // namespace

// Records that an event handler ran while the program was still inside one of its own calls. The
// finding goes to stderr, to a list read by the "strictness" op, and to the journal and driver
// through Emit.
void RaisedInsideCall(const char* call, const char* raiser)
{
    // `raiser` is the raising function's signature: the handler type is
    // what follows "H = ".
    std::string handler = raiser ? raiser : "";
    // For a signature ending in "[with H = IFoo; T = int]" the text after "H = " is cut at the
    // first ';' and leaves "IFoo". If the marker is absent the whole signature is kept, and a null
    // raiser gives an empty name.
    const size_t at = handler.find("H = ");
    if (at != std::string::npos)
    {
        handler = handler.substr(at + 4);
        handler = handler.substr(0, handler.find_first_of(";]"));
    }
    json entry = {{"call", call}, {"handler", handler}};
    fprintf(stderr, "WebView2 stand-in: an event was raised inside the program's call %s (%s)\n", call,
            handler.c_str());
    {
        // The inner block ends the lock before Emit, which takes the same mutex and would
        // otherwise deadlock.
        std::lock_guard<std::mutex> lock(g_lock);
        // Past 256 entries new ones are no longer added here, so the earliest findings survive.
        // They are still printed and emitted.
        if (g_insideCalls.size() < 256)
            g_insideCalls.push_back(entry);
    }
    Emit({{"event", "raisedInsideCall"}, {"call", call}, {"handler", handler}});
}

// Every message meant for a test goes through here, so the journal also holds what was sent while
// nobody read it.
void Emit(json message)
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_journal.push_back(message);
        // The opposite policy to the in-call list: beyond 4096 messages the oldest are dropped, so
        // a test that needs early ones must read the journal in time.
        while (g_journal.size() > 4096)
            g_journal.pop_front();
    }
    // Sent after the lock is released, so a slow send does not block the query functions.
    DriverSend(message);
}

// ---- Operations ----------------------------------------------------------
namespace
{

using Op = std::function<json(const json& req)>;

// Thrown by Fail and turned into an error reply by RunOp. It does not derive from std::exception,
// so RunOp needs its own catch clause for it.
struct OpError
{
    std::string text;
};

// Ends the running op by unwinding. A lock_guard held by the op is released on the way, so it may
// be called with g_lock held.
[[noreturn]] void Fail(const std::string& text)
{
    throw OpError{text};
}

// Raises the named event; the reply's "result" holds what the handlers set.
json FiredReply(const std::shared_ptr<ViewState>& v, const std::string& event, const json& args)
{
    json out;
    // The error text is empty on success. Several helpers used by the operations share this
    // convention, and each caller turns a non-empty text into Fail.
    const std::string err = FireEvent(v, event, args, out);
    if (!err.empty())
        Fail(err);
    return json{{"result", out}};
}

// Accepts a closed view as well, which lets a test inspect a view after its end. Operations that
// act on a live view use OpenView instead.
std::shared_ptr<ViewState> ViewArg(const json& req)
{
    if (!req.contains("view") || !req["view"].is_number_integer())
        Fail("missing \"view\"");
    auto v = FindView(req["view"].get<int>());
    if (!v)
        Fail("no such view");
    return v;
}

// ViewArg with the further condition that the view has not been closed.
std::shared_ptr<ViewState> OpenView(const json& req)
{
    auto v = ViewArg(req);
    if (v->closed)
        Fail("view is closed");
    return v;
}

// A missing key yields the fallback, but a key that is present with another type, null included,
// is an error that names the key.
std::wstring WText(const json& req, const char* key, const std::string& fallback = {})
{
    if (!req.contains(key))
        return Wide(fallback);
    if (!req[key].is_string())
        Fail(std::string("\"") + key + "\" must be a string");
    return Wide(req[key].get<std::string>());
}

// The short description of a view, used as it is by "views" and extended by "view".
json ViewJson(const ViewState& v)
{
    json b = json::array({v.bounds.left, v.bounds.top, v.bounds.right, v.bounds.bottom});
    // Window handles travel as integers, since JSON has no pointer type; a null handle becomes 0.
    return {{"view", v.id},
            {"parent", static_cast<long long>(reinterpret_cast<intptr_t>(v.parent))},
            {"hwnd", static_cast<long long>(reinterpret_cast<intptr_t>(v.hwnd))},
            {"uri", Utf8(v.source)},
            {"title", Utf8(v.title)},
            {"visible", v.visible},
            {"bounds", b},
            {"closed", v.closed},
            {"inPrivate", v.inPrivate},
            {"zoom", v.zoom},
            {"navigating", v.nav.has_value()},
            {"held", v.nav && v.nav->held}};
}

// Reads how a navigation ends. An empty request means success with status 200; {"ok": false} gives
// status 0 and a connection-aborted error; {"ok": false, "status": 404} keeps that error but
// reports 404. The defaults for status and error depend on `ok`, so `ok` has to be read first.
Outcome OutcomeArg(const json& req)
{
    Outcome o;
    o.ok = req.value("ok", true);
    o.status = req.value("status", o.ok ? 200 : 0);
    o.error = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(
        req.value("error", static_cast<int>(o.ok ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                                                 : COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED)));
    // The title and the certificate error are set only when given; otherwise the Outcome keeps its
    // own defaults.
    if (req.contains("title"))
        o.title = WText(req, "title");
    if (req.contains("certificateError"))
        o.certificateError = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(req["certificateError"].get<int>());
    return o;
}

// Builds the answer a responder returns. `hr` is a signed number, so E_FAIL is written as
// -2147467259.
Answer AnswerArg(const json& req)
{
    Answer a;
    a.hr = static_cast<HRESULT>(req.value("hr", 0));
    // The answer is JSON text. A result of "abc" is dumped with its quotes, as a script returning
    // that string would give. With "raw": true a string passes through unchanged, which allows
    // text that is not valid JSON; for other types `raw` has no effect.
    if (req.contains("result"))
        a.json = Wide(req["result"].is_string() && req.value("raw", false) ? req["result"].get<std::string>()
                                                                           : req["result"].dump());
    else
        a.json = L"null";
    a.never = req.value("never", false);
    return a;
}

// A script or DevTools responder: what it matches (under `matchKey`), the
// view it serves, how many times, and its answer.
Responder ResponderArg(const json& req, const char* matchKey)
{
    // `exact`, `frame` and `params` stay at their defaults here; the "script" and "devtools" ops
    // fill in what they support.
    Responder r;
    r.match = WText(req, matchKey);
    r.view = req.value("view", 0);
    r.times = req.value("times", -1);
    r.answer = AnswerArg(req);
    return r;
}

json HandlerCounts(const ViewState& v)
{
    json counts = json::object();
    // The lambda is generic because the lists hold different handler types; only their Size() is
    // needed.
    ForEachHandlerList(v, [&](const char* name, const auto& list) { counts[name] = list.Size(); });
    return counts;
}

// The operation table, built on first use. Each handler returns an object whose members RunOp
// copies into the reply, and reports an error by throwing. A handler that needs g_lock takes it
// itself, because most of the helpers that drive views may end up in Emit.
const std::map<std::string, Op>& Ops()
{
    static const std::map<std::string, Op> kOps = {
        {"views",
         [](const json&)
         {
             // Ids run from 1 without gaps and the result is dereferenced unchecked, so FindView
             // must keep finding a view after it has closed.
             json list = json::array();
             for (int id = 1; id <= ViewsMade(); ++id)
                 list.push_back(ViewJson(*FindView(id)));
             return json{{"views", list}};
         }},
        {"view",
         [](const json& req)
         {
             // ViewArg, not OpenView, so that what a closed view recorded can still be read.
             auto v = ViewArg(req);
             json j = ViewJson(*v);
             j["settings"] = v->settings->flags;
             j["userAgent"] = Utf8(v->settings->userAgent);
             j["settingPuts"] = v->settings->puts;
             json hist = json::array();
             for (auto& h : v->history)
                 hist.push_back({{"uri", Utf8(h.uri)}, {"title", Utf8(h.title)}});
             j["history"] = hist;
             j["current"] = v->current;
             json maps = json::array();
             for (auto& m : v->mappings)
                 maps.push_back(
                     {{"host", Utf8(m.host)}, {"folder", Utf8(m.folder)}, {"access", static_cast<int>(m.access)}});
             j["mappings"] = maps;
             json filters = json::array();
             // `sources` is a bit mask. Going through unsigned keeps a mask with all 32 bits set
             // at 4294967295 instead of -1.
             for (auto& f : v->filters)
                 filters.push_back({{"uri", Utf8(f.uri)},
                                    {"context", static_cast<int>(f.context)},
                                    {"sources", static_cast<long long>(static_cast<unsigned>(f.sources))}});
             j["filters"] = filters;
             json docs = json::array();
             for (auto& [id, s] : v->documentScripts)
                 docs.push_back({{"id", id}, {"script", Utf8(s)}});
             j["documentScripts"] = docs;
             j["scripts"] = v->scripts;
             j["devtools"] = v->devtools;
             j["posted"] = v->posted;
             j["printUi"] = v->printUi;
             j["focusMoves"] = v->focusMoves;
             j["notifyPositionChanged"] = v->notifyPositionChanged;
             j["background"] = {v->background.A, v->background.R, v->background.G, v->background.B};
             j["handlers"] = HandlerCounts(*v);
             // 0 stands for no navigation in progress.
             j["navigationId"] = v->nav ? v->nav->id : 0;
             return j;
         }},
        {"webMessage",
         [](const json& req)
         {
             auto v = OpenView(req);
             // Without an explicit source the message appears to come from the page the view
             // currently shows.
             json args = {{"source", req.value("source", Utf8(v->source))}};
             // `json` wins if both are given; with neither, an empty text message is sent.
             if (req.contains("json"))
                 args["json"] = req["json"];
             else
                 args["text"] = req.value("text", std::string());
             return FiredReply(v, "WebMessageReceived", args);
         }},
        {"fire",
         [](const json& req)
         {
             auto v = OpenView(req);
             // Can name any event FireEvent knows, with `args` passed on untouched. An event it
             // rejects comes back as an error reply.
             return FiredReply(v, req.value("event", std::string()),
                               req.contains("args") ? req["args"] : json::object());
         }},
        {"fired",
         [](const json& req)
         {
             // Reads an earlier event's record again by its id, to see what it holds by now.
             auto f = FindFired(req.value("fired", 0));
             if (!f)
                 Fail("no such event record");
             return json{{"result", FiredJson(*f)}};
         }},
        {"hold",
         [](const json& req)
         {
             const bool on = req.value("on", true);
             // With a view only that view is affected; without one the switch applies to all. The
             // two flags are independent, so turning the global one off leaves a view's own flag
             // on.
             if (req.contains("view"))
                 ViewArg(req)->holdNavigations = on;
             else
             {
                 std::lock_guard<std::mutex> lock(g_lock);
                 g_config.holdAll = on;
             }
             return json::object();
         }},
        {"beforeunload",
         [](const json& req)
         {
             OpenView(req)->asksBeforeLeaving = req.value("on", true);
             return json::object();
         }},
        {"complete",
         [](const json& req)
         {
             auto v = OpenView(req);
             // Ends a navigation that is being held, with the outcome the request describes.
             // Having none to end is an error, so a test notices when its timing is wrong.
             if (!CompleteHeld(v, OutcomeArg(req)))
                 Fail("no held navigation");
             return json::object();
         }},
        {"redirect",
         [](const json& req)
         {
             auto v = OpenView(req);
             if (!RedirectHeld(v, WText(req, "uri")))
                 Fail("no held navigation");
             return json::object();
         }},
        {"navigate",
         [](const json& req)
         {
             // A navigation the page or the user starts (a link, a typed
             // address): raised with IsUserInitiated as given.
             auto v = OpenView(req);
             Navigation nav;
             nav.uri = WText(req, "uri");
             nav.userInitiated = req.value("userInitiated", true);
             StartNavigation(v, std::move(nav));
             return json::object();
         }},
        {"page",
         [](const json& req)
         {
             // Held for the whole op. WText and OutcomeArg may throw, which releases it, and
             // neither takes the mutex again.
             std::lock_guard<std::mutex> lock(g_lock);
             const std::wstring uri = WText(req, "uri");
             if (req.value("remove", false))
                 g_config.pages.erase(uri);
             else
                 g_config.pages[uri] = OutcomeArg(req);
             return json::object();
         }},
        {"script",
         [](const json& req)
         {
             // The responder is parsed before the lock is taken, so a malformed request changes
             // nothing.
             Responder r = ResponderArg(req, "match");
             // With "match": "getTitle" and "contains": true, the script "return getTitle();"
             // matches; without `contains` only the exact text "getTitle" does.
             r.exact = !req.value("contains", false);
             r.frame = req.value("frame", 0);
             std::lock_guard<std::mutex> lock(g_lock);
             g_config.scripts.push_back(r);
             return json::object();
         }},
        {"devtools",
         [](const json& req)
         {
             // `exact` stays true, so the method name must match in full, while `params` is a
             // piece of text looked for in the parameters.
             Responder r = ResponderArg(req, "method");
             r.params = WText(req, "params");
             std::lock_guard<std::mutex> lock(g_lock);
             g_config.devtools.push_back(r);
             return json::object();
         }},
        {"devtoolsEvent",
         [](const json& req)
         {
             auto v = OpenView(req);
             // The whole request serves as the event's arguments, so the event's fields stand
             // beside "op" and "view" rather than under "args".
             return FiredReply(v, "DevToolsProtocolEventReceived", req);
         }},
        {"switch",
         [](const json& req)
         {
             const std::string name = req.value("interface", std::string());
             // Refused here because Offered skips names it cannot find; a misspelt name would
             // otherwise have no effect and no message.
             if (!Interfaces().count(name))
                 Fail("unknown interface: " + name);
             std::lock_guard<std::mutex> lock(g_lock);
             // `on` defaults to false, so naming an interface alone switches it off.
             if (req.value("on", false))
                 g_config.off.erase(name);
             else
                 g_config.off.insert(name);
             return json::object();
         }},
        {"fail",
         [](const json& req)
         {
             const std::string call = req.value("call", std::string());
             if (call.empty())
                 Fail("missing \"call\"");
             std::lock_guard<std::mutex> lock(g_lock);
             // Clearing removes the call's entry whether it is synchronous or not, and arming
             // again replaces it, count included. For example {"call": "Close", "times": 1} makes
             // the next Close return E_FAIL and lets the one after it through.
             if (req.value("clear", false))
                 g_config.failures.erase(call);
             else
                 g_config.failures[call] = {static_cast<HRESULT>(req.value("hr", static_cast<int>(E_FAIL))),
                                            req.value("times", -1), req.value("async", false)};
             return json::object();
         }},
        {"userAgent",
         [](const json& req)
         {
             std::lock_guard<std::mutex> lock(g_lock);
             // A missing value sets an empty string rather than the built-in text; "reset" brings
             // that back.
             g_config.userAgent = WText(req, "value");
             return json::object();
         }},
        {"reset",
         [](const json&)
         {
             std::lock_guard<std::mutex> lock(g_lock);
             // Covers the configuration and the journal only. Views stay as they are, including
             // their own hold and before-unload flags.
             g_config = Config{};
             g_journal.clear();
             return json::object();
         }},
        {"strictness",
         [](const json& req)
         {
             std::lock_guard<std::mutex> lock(g_lock);
             // Copied before the optional clear and under the same lock, so the reply holds
             // exactly the entries that are removed.
             json out = {{"raisedInsideCall", g_insideCalls}};
             if (req.value("clear", false))
                 g_insideCalls = json::array();
             return out;
         }},
        {"journal",
         [](const json& req)
         {
             // Copying and clearing under one lock means a message emitted from another thread
             // lands either in this reply or in the next one. The events are listed oldest first.
             std::lock_guard<std::mutex> lock(g_lock);
             json list = json::array();
             for (auto& e : g_journal)
                 list.push_back(e);
             if (req.value("clear", false))
                 g_journal.clear();
             return json{{"events", list}};
         }},
        {"download",
         [](const json& req)
         {
             const std::string err = DriveDownload(req);
             if (!err.empty())
                 Fail(err);
             return json::object();
         }},
        {"request",
         [](const json& req)
         {
             // A request the page makes: passes the filters, then the handlers.
             auto v = OpenView(req);
             // No callback is passed, so the reply shows the record as it stands when
             // RaiseResourceRequest returns.
             auto f = RaiseResourceRequest(v, req, nullptr);
             return json{{"result", FiredJson(*f)}};
         }},
        {"cookies",
         [](const json& req)
         {
             auto v = ViewArg(req);
             const std::wstring jar = JarOf(*v);
             // Cookies are stored before the list is read, so the reply reflects them. They belong
             // to the jar, not to the view, so views with the same jar name share them.
             if (req.contains("set"))
                 for (auto& c : req["set"])
                     SetCookie(jar, c);
             return json{{"cookies", CookiesJson(jar)}};
         }},
        {"findMatches",
         [](const json& req)
         {
             auto v = OpenView(req);
             SetFindMatches(v, req.value("count", 0));
             return json::object();
         }},
        {"frame",
         [](const json& req)
         {
             json out;
             const std::string err = CreateFrame(req, out);
             if (!err.empty())
                 Fail(err);
             // CreateFrame's output goes out whole under "result", with its "frame" member
             // repeated at the top level for easy access.
             return json{{"frame", out["frame"]}, {"result", out}};
         }},
        {"destroyFrame",
         [](const json& req)
         {
             const std::string err = DestroyFrame(req);
             if (!err.empty())
                 Fail(err);
             return json::object();
         }},
        {"frames",
         [](const json& req)
         {
             json out;
             const std::string err = FramesJson(req, out);
             if (!err.empty())
                 Fail(err);
             return json{{"frames", out}};
         }},
        {"fireFrame",
         [](const json& req)
         {
             json out;
             const std::string err = FireFrameEvent(req, out);
             if (!err.empty())
                 Fail(err);
             return json{{"result", out}};
         }},
        {"pending",
         [](const json&) {
             return json{{"pending", PendingTasks()}};
         }},
        {"live",
         [](const json&)
         {
             json kinds = json::object();
             for (auto& [k, n] : LiveObjectsByKind())
                 kinds[k] = n;
             return json{{"live", LiveObjects()}, {"kinds", kinds}};
         }},
        {"process",
         [](const json&) {
             return json{{"process", ProcessCounters()}};
         }},
        {"close",
         [](const json& req)
         {
             // The runtime loses the view (as when its process goes away).
             CloseView(OpenView(req));
             return json::object();
         }},
    };
    return kOps;
}

} // namespace

// The entry point for one request. Errors thrown as OpError or std::exception become a reply with
// "ok": false, so a bad request does not reach the caller as an exception of those kinds.
json RunOp(const json& req)
{
    json reply;
    // Echoed before anything can fail, so error replies can be matched to their request too. On a
    // value that is not an object, contains() is simply false.
    if (req.contains("seq"))
        reply["reply"] = req["seq"];
    try
    {
        if (!req.is_object() || !req.contains("op") || !req["op"].is_string())
            Fail("missing \"op\"");
        auto it = Ops().find(req["op"].get<std::string>());
        if (it == Ops().end())
            Fail("unknown op: " + req["op"].get<std::string>());
        // The op finishes before anything is merged, so an error reply carries no partial results.
        // "ok" is written after the merge and cannot be overridden by a member of the op's result.
        json out = it->second(req);
        for (auto& [k, val] : out.items())
            reply[k] = val;
        reply["ok"] = true;
    }
    catch (const OpError& e)
    {
        reply["ok"] = false;
        reply["error"] = e.text;
    }
    catch (const std::exception& e)
    {
        // Mostly errors of the JSON library, such as a text where req.value expects a number.
        reply["ok"] = false;
        reply["error"] = e.what();
    }
    return reply;
}

} // namespace wv
