// Frames (iframes) of a view's page: one object per frame for its whole life,
// reported by FrameCreated on the view (frames of the page itself) or on the
// parent frame (nested frames, ICoreWebView2Frame7), destroyed by a test, by a
// new document in the view or by the view's end. Permission requests of a
// frame go to the requesting frame, then up its ancestors, then to the view,
// until a handler marks them handled.
#include "args.h"
#include "engine.h"
#include "objects.h"

namespace wv
{

namespace
{

class Frame;

// State kept apart from the COM object, so it can still be read once that object is gone. g_frames
// and the Frame object both hold it by shared_ptr, and `keep` points back at the Frame. That makes
// an ownership cycle, which Destroy ends by clearing `keep`.
struct FrameState
{
    int id = 0;
    int parent = 0; // 0: a frame of the page itself
    // Weak, so a frame doesn't prolong its view's life. The view's number is stored separately
    // below, so events and JSON can still name the view after it has gone.
    std::weak_ptr<ViewState> view;
    int viewId = 0;
    std::wstring name;
    std::wstring uri;
    // Set in Destroy and never cleared again; a number is not brought back to life.
    bool destroyed = false;
    Frame* object = nullptr; // raw: cleared by the object's destructor
    // The runtime's own reference while the frame lives, so that every event
    // hands out the same object.
    Ref<ICoreWebView2Frame> keep;
    // Filled by ExecuteScript and the PostWebMessage calls, and returned by FrameJson. A frame
    // with engineScript set adds nothing to `scripts`.
    json scripts = json::array();
    json posted = json::array();
    // In engine mode: runs ExecuteScript in the engine's frame.
    EngineFrameScript engineScript;

    // Each list here must also be named in ForEachFrameList, which is how Destroy and FrameJson
    // reach them.
    Handlers<ICoreWebView2FrameNameChangedEventHandler> nameChanged;
    Handlers<ICoreWebView2FrameDestroyedEventHandler> destroyedHandlers;
    Handlers<ICoreWebView2FrameNavigationStartingEventHandler> navigationStarting;
    Handlers<ICoreWebView2FrameContentLoadingEventHandler> contentLoading;
    Handlers<ICoreWebView2FrameNavigationCompletedEventHandler> navigationCompleted;
    Handlers<ICoreWebView2FrameDOMContentLoadedEventHandler> domContentLoaded;
    Handlers<ICoreWebView2FrameWebMessageReceivedEventHandler> webMessageReceived;
    Handlers<ICoreWebView2FramePermissionRequestedEventHandler> permissionRequested;
    Handlers<ICoreWebView2FrameChildFrameCreatedEventHandler> frameCreated;
};

// The single place that enumerates the handler lists. A list left out would keep its handlers
// after the frame is destroyed and would be missing from the counts in FrameJson.
template <typename F> void ForEachFrameList(FrameState& s, F&& f)
{
    f("NameChanged", s.nameChanged);
    f("Destroyed", s.destroyedHandlers);
    f("NavigationStarting", s.navigationStarting);
    f("ContentLoading", s.contentLoading);
    f("NavigationCompleted", s.navigationCompleted);
    f("DOMContentLoaded", s.domContentLoaded);
    f("WebMessageReceived", s.webMessageReceived);
    f("PermissionRequested", s.permissionRequested);
    f("FrameCreated", s.frameCreated);
}

// Incremented before use, so the first frame is 1 and 0 stays free to mean "no parent" or, from
// AddEngineFrame, "not created".
int g_frameSeq = 0;
// Destroyed frames stay in the map, so a lookup must check `destroyed` itself or go through
// LiveFrame. Numbers only grow, so walking the map gives creation order, which the newest-first
// teardown relies on.
std::map<int, std::shared_ptr<FrameState>> g_frames; // every frame ever made, by number

// A destroyed frame, or one whose view has closed, refuses calls as the
// runtime does; otherwise an armed failure answers.
std::optional<HRESULT> FrameRefusal(const FrameState& s, const char* call)
{
    // The state check comes first, so a dead frame gives kInvalidState even when a failure is
    // armed for the call.
    auto v = s.view.lock();
    if (s.destroyed || !v || v->closed)
        return kInvalidState;
    return Failure(call);
}

// Returns from the enclosing method when the call is refused, so it must come before any side
// effect. It needs `s_` in scope, and the caller's semicolon ends its return statement.
#define WV_FRAME_LIVE(call)                                                                                            \
    if (auto refused_ = FrameRefusal(*s_, call))                                                                       \
    return *refused_

// Defines the add_ and remove_ pair for one list. Only add_ checks that the frame is live; remove_
// goes straight to the list, even after the frame or its view has gone.
#define WV_FRAME_EVENT(Name, Handler, member)                                                                          \
    HRESULT STDMETHODCALLTYPE add_##Name(Handler* h, EventRegistrationToken* t) override                               \
    {                                                                                                                  \
        WV_FRAME_LIVE("Frame.add_" #Name);                                                                             \
        return s_->member.Add(h, t);                                                                                   \
    }                                                                                                                  \
    HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken t) override                                         \
    {                                                                                                                  \
        return s_->member.Remove(t);                                                                                   \
    }

// The object clients hold. It has no data beyond the shared state, so a client that keeps its
// reference after Destroy still gets proper refusals rather than a dangling object.
class Frame final
    : public Object<Frame, ICoreWebView2Frame7, ICoreWebView2Frame, ICoreWebView2Frame2, ICoreWebView2Frame3,
                    ICoreWebView2Frame4, ICoreWebView2Frame5, ICoreWebView2Frame6, ICoreWebView2Frame7>
{
  public:
    static constexpr const char* kKind = "Frame";
    explicit Frame(std::shared_ptr<FrameState> s) : s_(std::move(s)) { s_->object = this; }
    // The body runs before the member `s_` is released, so the state still exists to be written
    // to.
    ~Frame() { s_->object = nullptr; }

    // ---- ICoreWebView2Frame
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* v) override
    {
        WV_FRAME_LIVE("Frame.get_Name");
        return OutString(s_->name, v);
    }
    WV_FRAME_EVENT(NameChanged, ICoreWebView2FrameNameChangedEventHandler, nameChanged)
    HRESULT STDMETHODCALLTYPE AddHostObjectToScriptWithOrigins(LPCWSTR name, VARIANT* object, UINT32, LPCWSTR*) override
    {
        WV_FRAME_LIVE("Frame.AddHostObjectToScriptWithOrigins");
        if (!name || !object)
            return E_INVALIDARG;
        // Only the name is reported; the object is checked for null, and the origins are not
        // passed on.
        Emit({{"event", "hostObject"}, {"view", s_->viewId}, {"frame", s_->id}, {"name", Utf8(Str(name))}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override
    {
        WV_FRAME_LIVE("Frame.RemoveHostObjectFromScript");
        return S_OK;
    }
    // Adding a Destroyed handler works on a destroyed frame too: it is never
    // raised again.
    HRESULT STDMETHODCALLTYPE add_Destroyed(ICoreWebView2FrameDestroyedEventHandler* h,
                                            EventRegistrationToken* t) override
    {
        // There is no WV_FRAME_LIVE here, so neither a closed view nor an armed failure refuses
        // the call. Null arguments are still refused on a destroyed frame.
        if (s_->destroyed)
            return h && t ? S_OK : E_INVALIDARG;
        return s_->destroyedHandlers.Add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_Destroyed(EventRegistrationToken t) override
    {
        return s_->destroyedHandlers.Remove(t);
    }
    // Makes no liveness check, since a destroyed frame has to be able to answer TRUE instead of an
    // error.
    HRESULT STDMETHODCALLTYPE IsDestroyed(BOOL* v) override { return OutValue<BOOL>(s_->destroyed, v); }

    // ---- ICoreWebView2Frame2
    WV_FRAME_EVENT(NavigationStarting, ICoreWebView2FrameNavigationStartingEventHandler, navigationStarting)
    WV_FRAME_EVENT(ContentLoading, ICoreWebView2FrameContentLoadingEventHandler, contentLoading)
    WV_FRAME_EVENT(NavigationCompleted, ICoreWebView2FrameNavigationCompletedEventHandler, navigationCompleted)
    WV_FRAME_EVENT(DOMContentLoaded, ICoreWebView2FrameDOMContentLoadedEventHandler, domContentLoaded)
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                            ICoreWebView2ExecuteScriptCompletedHandler* handler) override
    {
        WV_FRAME_LIVE("Frame.ExecuteScript");
        const std::wstring text = Str(script);
        // The engine takes over the script and the handler. Nothing is recorded, no frameScript
        // event is emitted and AsyncFailure is not consulted on this path.
        if (s_->engineScript)
        {
            s_->engineScript(text, handler);
            return S_OK;
        }
        Record(s_->scripts, Utf8(text));
        Emit({{"event", "frameScript"}, {"view", s_->viewId}, {"frame", s_->id}, {"script", Utf8(text)}});
        Answer a = FrameScriptAnswer(s_->viewId, s_->id, text);
        // A late failure replaces the prepared answer: the call itself still returns S_OK, and the
        // error reaches the handler with `null` as its result. A failure armed for the call itself
        // has already returned through WV_FRAME_LIVE.
        if (auto late = AsyncFailure("Frame.ExecuteScript"))
            a = Answer{*late, L"null", false};
        // The handler is optional; without one the script is still recorded and emitted.
        auto v = s_->view.lock();
        if (handler && v)
            Deliver(v, handler, a);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR text) override
    {
        WV_FRAME_LIVE("Frame.PostWebMessageAsJson");
        const std::string t = Utf8(Str(text));
        // accept() parses without throwing. `{"a":1}` passes, while a bare `hello` gives
        // E_INVALIDARG and leaves no entry. What is stored is the text as sent, not the parsed
        // value.
        if (!json::accept(t))
            return E_INVALIDARG;
        Record(s_->posted, {{"json", t}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override
    {
        WV_FRAME_LIVE("Frame.PostWebMessageAsString");
        // Any text is taken here. The key, "text" or "json", tells in `posted` which of the two
        // calls was made.
        Record(s_->posted, {{"text", Utf8(Str(text))}});
        return S_OK;
    }
    WV_FRAME_EVENT(WebMessageReceived, ICoreWebView2FrameWebMessageReceivedEventHandler, webMessageReceived)

    // ---- ICoreWebView2Frame3
    WV_FRAME_EVENT(PermissionRequested, ICoreWebView2FramePermissionRequestedEventHandler, permissionRequested)

    // ---- ICoreWebView2Frame5
    HRESULT STDMETHODCALLTYPE get_FrameId(UINT32* v) override
    {
        WV_FRAME_LIVE("Frame.get_FrameId");
        return OutValue(static_cast<UINT32>(s_->id), v);
    }

    // ---- ICoreWebView2Frame7
    WV_FRAME_EVENT(FrameCreated, ICoreWebView2FrameChildFrameCreatedEventHandler, frameCreated)

  private:
    std::shared_ptr<FrameState> s_;
};

// Holds its own reference to the frame, so get_Frame works for as long as a client keeps the
// arguments, even after Destroy has cleared `keep`.
class FrameCreatedArgs final
    : public Object<FrameCreatedArgs, ICoreWebView2FrameCreatedEventArgs, ICoreWebView2FrameCreatedEventArgs>
{
  public:
    static constexpr const char* kKind = "FrameCreatedEventArgs";
    explicit FrameCreatedArgs(Ref<ICoreWebView2Frame> frame) : frame_(std::move(frame)) {}
    HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** v) override { return frame_.CopyTo(v); }

  private:
    Ref<ICoreWebView2Frame> frame_;
};

// Looks up the frame named in a request and throws on bad input, so callers need a try block that
// turns the exception into error text. It also returns destroyed frames, which callers must check
// for where it matters.
std::shared_ptr<FrameState> FrameArg(const json& req)
{
    if (!req.contains("frame") || !req["frame"].is_number_integer())
        throw std::runtime_error("missing \"frame\"");
    auto it = g_frames.find(req["frame"].get<int>());
    if (it == g_frames.end())
        throw std::runtime_error("no such frame");
    return it->second;
}

// The fallback is only for an absent key. A key that is present with another type, null included,
// throws.
std::wstring TextArg(const json& req, const char* key, const std::wstring& fallback)
{
    if (!req.contains(key))
        return fallback;
    if (!req[key].is_string())
        throw std::runtime_error(std::string("\"") + key + "\" must be a string");
    return Wide(req[key].get<std::string>());
}

// Destroys a frame after its descendants (newest first), each raising its
// Destroyed handlers once and then letting go of all of them.
void Destroy(const std::shared_ptr<FrameState>& s, bool raise)
{
    // Makes a repeated call harmless, including one from a handler of this frame's own Destroyed
    // event, because the flag is set before the event is raised.
    if (s->destroyed)
        return;
    // Collected first, so the walk over g_frames is over before any handler runs. With frames 2
    // and 3 inside 1, and 4 inside 2, the order is 3, 4, 2, 1: siblings go newest first, and each
    // frame goes after its own descendants.
    std::vector<std::shared_ptr<FrameState>> children;
    for (auto& [id, f] : g_frames)
        if (f->parent == s->id && !f->destroyed)
            children.push_back(f);
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        Destroy(*it, raise);
    // Set before the handlers run: inside Destroyed, IsDestroyed already answers TRUE and calls
    // guarded by WV_FRAME_LIVE are refused.
    s->destroyed = true;
    // Holds the object until this function returns, so clearing `keep` below can't be the release
    // that runs ~Frame.
    Ref<ICoreWebView2Frame> self = s->keep;
    if (raise && self)
    {
        auto args = Make<EmptyArgs>();
        s->destroyedHandlers.Raise(self.get(), static_cast<IUnknown*>(args.get()));
    }
    // Must follow the raise, or no Destroyed handler would be left to call. Dropping the handlers
    // also frees whatever they hold, which may be a reference to this very frame.
    ForEachFrameList(*s, [](const char*, auto& list) { list.Clear(); });
    Emit({{"event", "frameDestroyed"}, {"view", s->viewId}, {"frame", s->id}});
    // Breaks the cycle between state and object. From here only client references keep the Frame
    // alive.
    s->keep = nullptr;
}

json FrameJson(FrameState& s)
{
    json handlers = json::object();
    // Reports the number of handlers per event; after Destroy every count is zero.
    ForEachFrameList(s, [&](const char* name, const auto& list) { handlers[name] = list.Size(); });
    return {{"frame", s.id},        {"view", s.viewId},     {"parent", s.parent},
            {"name", Utf8(s.name)}, {"uri", Utf8(s.uri)},   {"destroyed", s.destroyed},
            {"handlers", handlers}, {"scripts", s.scripts}, {"posted", s.posted}};
}

// Registers a new frame and raises FrameCreated where it is seen: on the
// parent frame (ICoreWebView2Frame7) for a nested frame, else on the view.
std::shared_ptr<Fired> Announce(const std::shared_ptr<ViewState>& v, const std::shared_ptr<FrameState>& s,
                                const std::shared_ptr<FrameState>& parent)
{
    // The object and the map entry must be in place before the handlers run, since a handler may
    // use the frame at once or cause a lookup by number.
    s->keep = Ref<ICoreWebView2Frame>(Make<Frame>(s));
    g_frames[s->id] = s;
    Emit({{"event", "frameCreated"},
          {"view", s->viewId},
          {"frame", s->id},
          {"parent", s->parent},
          {"name", Utf8(s->name)}});
    auto f = NewFired("FrameCreated", v->id);
    f->result["frame"] = s->id;
    f->result["parent"] = s->parent;
    auto args = Make<FrameCreatedArgs>(s->keep);
    std::vector<HRESULT> results;
    if (parent)
    {
        // A nested frame is not passed to the view instead when Frame7 isn't offered: no handler
        // runs and `results` stays empty, but the record is still completed and returned.
        if (parent->keep && Offered(__uuidof(ICoreWebView2Frame7)))
            results = parent->frameCreated.Raise(parent->keep.get(), args.get());
    }
    else if (Ref<ICoreWebView2> view = ViewObject(v); view && Offered(__uuidof(ICoreWebView2_4)))
        results = v->frameCreated.Raise(view.get(), args.get());
    HandlersReturned(f, results);
    return f;
}

// Unlike FrameArg, this returns null for an unknown, destroyed or already released frame and
// doesn't throw. It says nothing about whether the view is closed.
std::shared_ptr<FrameState> LiveFrame(int id)
{
    auto it = g_frames.find(id);
    return it == g_frames.end() || it->second->destroyed || !it->second->keep ? nullptr : it->second;
}

} // namespace

// A new frame in view `v` (its parent frame `parent`, 0 for a frame of the
// page), reported to the handlers that see it. Fills `out` with the record.
std::string CreateFrame(const json& req, json& out)
{
    // The returned string is the error text, and an empty one means success. The other request
    // functions here follow the same convention.
    std::shared_ptr<ViewState> v;
    std::shared_ptr<FrameState> parent;
    try
    {
        if (req.contains("parent") && !req["parent"].is_null())
        {
            // FrameArg reads the key "frame", so the parent's number is wrapped under that name.
            // The view then comes from the parent, and a "view" in the request is ignored.
            parent = FrameArg(json{{"frame", req["parent"]}});
            if (parent->destroyed)
                return "parent frame is destroyed";
            // Null if the view no longer exists, which the shared check below reports as "no such
            // view".
            v = parent->view.lock();
        }
        else
        {
            if (!req.contains("view") || !req["view"].is_number_integer())
                return "missing \"view\"";
            v = FindView(req["view"].get<int>());
        }
        if (!v)
            return "no such view";
        if (v->closed)
            return "view is closed";
        auto s = std::make_shared<FrameState>();
        // The number is taken before the texts are checked. If "name" is not a string, TextArg
        // throws, nothing is registered and the number is skipped: after frame 4, a refused
        // request uses up 5 and the next frame is 6.
        s->id = ++g_frameSeq;
        s->parent = parent ? parent->id : 0;
        s->view = v;
        s->viewId = v->id;
        s->name = TextArg(req, "name", L"");
        s->uri = TextArg(req, "uri", L"about:blank");
        out = FiredJson(*Announce(v, s, parent));
        out["frame"] = s->id;
        return {};
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

std::string DestroyFrame(const json& req)
{
    try
    {
        // Destroying a frame that is already destroyed succeeds without raising anything again.
        Destroy(FrameArg(req), true);
        return {};
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

// Every frame of a view's page goes when a new document commits.
void DestroyFramesOf(const std::shared_ptr<ViewState>& v, bool raise)
{
    // Only frames of the page itself are collected, because Destroy takes their descendants along.
    // With 1 and 5 at the top and 3 inside 1, the order is 5, 3, 1. `raise` decides whether
    // Destroyed handlers run; the lists are cleared either way.
    std::vector<std::shared_ptr<FrameState>> top;
    for (auto& [id, f] : g_frames)
        if (f->viewId == v->id && f->parent == 0 && !f->destroyed)
            top.push_back(f);
    for (auto it = top.rbegin(); it != top.rend(); ++it)
        Destroy(*it, raise);
}

std::string FramesJson(const json& req, json& out)
{
    if (!req.contains("view") || !req["view"].is_number_integer())
        return "missing \"view\"";
    // The view is not looked up, so an unknown number gives an empty array rather than an error.
    // Destroyed frames are listed too, in creation order.
    const int view = req["view"].get<int>();
    out = json::array();
    for (auto& [id, f] : g_frames)
        if (f->viewId == view)
            out.push_back(FrameJson(*f));
    return {};
}

// Raises a frame event by name: "PermissionRequested" (the frame, then its
// ancestors, then the view, until handled) or "NameChanged" ("name" sets it).
std::string FireFrameEvent(const json& req, json& out)
{
    try
    {
        auto s = FrameArg(req);
        if (s->destroyed)
            return "frame is destroyed";
        auto v = s->view.lock();
        if (!v || v->closed)
            return "view is closed";
        const std::string name = req.value("event", std::string());
        // Arguments that are absent or not an object count as empty, so the defaults below apply.
        // A wrongly typed value inside them throws and comes back as error text.
        const json args = req.contains("args") && req["args"].is_object() ? req["args"] : json::object();
        auto f = NewFired(name, v->id);
        f->result["frame"] = s->id;
        std::vector<HRESULT> results;
        if (name == "PermissionRequested")
        {
            f->result["uri"] = args.contains("uri") ? args["uri"] : json(Utf8(s->uri));
            f->result["kind"] = args.value("kind", 0);
            f->result["userInitiated"] = args.value("userInitiated", true);
            // One arguments object serves every level. It is built on `f`, the record whose
            // "handled" the loop tests before each step up.
            auto a = Make<PermissionArgs>(f);
            json raisedOn = json::array();
            const bool frames = Offered(__uuidof(ICoreWebView2Frame3));
            // For frame 7 inside 4 inside the page, this visits 7, then 4. Then parent 0 is not in
            // g_frames, so `at` becomes null and the walk ends. A level that is destroyed or has
            // no object is passed over, but the climb goes on. If Frame3 is not offered, the
            // request goes straight to the view.
            for (auto at = s; at && frames && !f->result.value("handled", false);)
            {
                if (at->keep && !at->destroyed)
                {
                    // Noted even when the frame has no handlers: a request nobody handles gives
                    // [7, 4, "view"] in the example above.
                    raisedOn.push_back(at->id);
                    for (HRESULT hr : at->permissionRequested.Raise(
                             at->keep.get(), static_cast<ICoreWebView2PermissionRequestedEventArgs2*>(a.get())))
                        results.push_back(hr);
                }
                auto up = g_frames.find(at->parent);
                at = up == g_frames.end() ? nullptr : up->second;
            }
            if (!f->result.value("handled", false))
                if (Ref<ICoreWebView2> view = ViewObject(v))
                {
                    raisedOn.push_back("view");
                    // The view's handlers take the base arguments interface, while frame handlers
                    // take the second version, hence the different casts of the same object.
                    for (HRESULT hr : v->permissionRequested.Raise(
                             view.get(), static_cast<ICoreWebView2PermissionRequestedEventArgs*>(a.get())))
                        results.push_back(hr);
                }
            f->result["raisedOn"] = raisedOn;
        }
        else if (name == "NameChanged")
        {
            // Changed before the raise, so get_Name inside a handler returns the new name. Without
            // "name" the event is raised with the name as it was.
            if (args.contains("name"))
                s->name = Wide(args["name"].get<std::string>());
            auto a = Make<EmptyArgs>();
            results = s->nameChanged.Raise(s->keep.get(), static_cast<IUnknown*>(a.get()));
        }
        else
            return "unknown frame event: " + name;
        // The results from every level that was raised are handed over together, in call order.
        HandlersReturned(f, results);
        out = FiredJson(*f);
        return {};
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

// ---- Engine frames (engine_frames.cpp decides when; the objects live here)

int AddEngineFrame(const std::shared_ptr<ViewState>& v, int parent, const std::wstring& name, const std::wstring& uri,
                   EngineFrameScript script)
{
    std::shared_ptr<FrameState> up = parent ? LiveFrame(parent) : nullptr;
    // Returns 0 when the view is closed or a parent was given but is no longer live. `v` itself
    // must not be null.
    if (v->closed || (parent && !up))
        return 0;
    auto s = std::make_shared<FrameState>();
    s->id = ++g_frameSeq;
    s->parent = parent;
    s->view = v;
    s->viewId = v->id;
    s->name = name;
    s->uri = uri;
    // Must be set before Announce: a FrameCreated handler may call ExecuteScript at once and would
    // otherwise get the recorded path instead of the engine.
    s->engineScript = std::move(script);
    // Handlers run in here and may already have destroyed the frame by the time its number is
    // returned. The engine functions below look the number up through LiveFrame, so they cope with
    // that.
    Announce(v, s, up);
    return s->id;
}

void DestroyEngineFrame(int id)
{
    // An unknown or already destroyed number is ignored.
    if (auto s = LiveFrame(id))
        Destroy(s, true);
}

bool EngineFrameStarting(const std::shared_ptr<ViewState>& v, int id, const Navigation& nav)
{
    auto s = LiveFrame(id);
    Ref<ICoreWebView2> view = ViewObject(v);
    // The return value means "stop this navigation", so a frame or view that is gone answers true.
    if (!s || !view)
        return true;
    s->uri = nav.uri;
    // One record: a cancel by either handler list stops the navigation.
    auto f = NewFired("FrameNavigationStarting", v->id);
    f->result["frame"] = id;
    f->result["uri"] = Utf8(nav.uri);
    f->result["navigationId"] = nav.id;
    auto args = Make<NavigationStartingArgs>(f, nav.uri, nav.id, nav.userInitiated, nav.redirected);
    // The frame's handlers run before the view's. Unlike a permission request, the event goes on
    // to the view even if the frame's handlers have cancelled.
    std::vector<HRESULT> results = s->navigationStarting.Raise(s->keep.get(), args.get());
    // A frame handler may have closed the view, in which case the view's handlers are skipped and
    // the navigation is stopped below.
    if (!v->closed)
        for (HRESULT hr : v->frameNavigationStarting.Raise(view.get(), args.get()))
            results.push_back(hr);
    HandlersReturned(f, results);
    return v->closed || f->result.value("cancel", false);
}

void EngineFrameContentLoading(int id, UINT64 nav, bool errorPage)
{
    // Goes to the frame's own list only, makes no Fired record and ignores the handlers' results.
    // EngineFrameContentLoaded works the same way.
    if (auto s = LiveFrame(id))
    {
        auto args = Make<ContentLoadingArgs>(errorPage, nav);
        s->contentLoading.Raise(s->keep.get(), args.get());
    }
}

void EngineFrameContentLoaded(int id, UINT64 nav)
{
    if (auto s = LiveFrame(id))
    {
        auto args = Make<DOMContentLoadedArgs>(nav);
        s->domContentLoaded.Raise(s->keep.get(), args.get());
    }
}

void EngineFrameCompleted(const std::shared_ptr<ViewState>& v, int id, UINT64 nav, bool ok,
                          COREWEBVIEW2_WEB_ERROR_STATUS error, int http)
{
    auto s = LiveFrame(id);
    if (!s)
        return;
    auto args = Make<NavigationCompletedArgs>(ok, error, nav, http);
    auto* a = static_cast<ICoreWebView2NavigationCompletedEventArgs*>(args.get());
    // `s` is a shared_ptr, so the state outlives a handler that destroys the frame during this
    // raise.
    s->navigationCompleted.Raise(s->keep.get(), a);
    // Fetched and checked after the frame's handlers have run, because they may have closed the
    // view. A frame destroyed by its own handler doesn't keep the view from being told.
    if (Ref<ICoreWebView2> view = ViewObject(v); view && !v->closed)
        v->frameNavigationCompleted.Raise(view.get(), a);
}

} // namespace wv
