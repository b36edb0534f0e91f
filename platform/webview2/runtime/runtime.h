// Shared state of the simulated runtime: the task poster of the environment's
// thread, the per-view records, the test configuration (responders, held
// navigations, failures, switched-off interfaces) and the journal that feeds
// the driver connection and in-process tests.
#pragma once

#include "base.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace wv
{

using json = nlohmann::json;

class Controller;
class WebView;
struct EnginePage;

// ---- Posting -------------------------------------------------------------
// Runs `task` on a later turn of `thread`'s message loop (also inside nested
// modal loops, which dispatch the same thread messages). One message per task,
// so that a task which enters a modal loop does not hold up the ones after it.
void Post(DWORD thread, std::function<void()> task);
// Posts to the thread that created the first environment.
void PostUi(std::function<void()> task);
DWORD UiThread();
size_t PendingTasks();

// ---- Journal -------------------------------------------------------------
// A runtime-to-driver message ({"event":...}); also kept for in-process tests.
void Emit(json message);

// ---- Failure injection ---------------------------------------------------
// When a failure is armed for `call`, returns its HRESULT (and counts it
// down). `async` failures let the call succeed and fail its completion.
std::optional<HRESULT> Failure(const char* call);
std::optional<HRESULT> AsyncFailure(const char* call);

// ---- Records of fired events --------------------------------------------
// What handlers set on one event's arguments, kept as plain data so that the
// record outlives the argument objects.
struct Fired
{
    int id = 0;
    std::string event;
    int view = 0;
    json result = json::object();
    bool deferralTaken = false;
    int completions = 0;
    bool handlersDone = false;
    // What the runtime does once handlers have returned and any deferral has
    // completed (the request's own outcome).
    std::function<void()> then;
    bool thenRan = false;
};
std::shared_ptr<Fired> NewFired(const std::string& event, int view);
std::shared_ptr<Fired> FindFired(int id);
// After the handlers returned: runs `then` unless a deferral holds it.
void HandlersReturned(const std::shared_ptr<Fired>& f, const std::vector<HRESULT>& results);
json FiredJson(const Fired& f);

// A deferral of one fired event.
Ref<ICoreWebView2Deferral> MakeDeferral(std::shared_ptr<Fired> f);

// ---- Settings ------------------------------------------------------------
struct SettingsValues
{
    std::map<std::string, bool> flags; // name -> value, documented defaults
    std::wstring userAgent;
    json puts = json::array(); // every put, in order: [name, value]
};
SettingsValues DefaultSettings();
// `changed` runs after each put that the object took (the engine mode applies
// the settings it maps).
Ref<ICoreWebView2Settings6> MakeSettings(std::shared_ptr<SettingsValues> values, std::function<bool()> alive,
                                         std::function<void(const std::string& name)> changed = nullptr);

// ---- Views ---------------------------------------------------------------
struct HistoryEntry
{
    std::wstring uri;
    std::wstring title;
    // The simulated mode's document of the entry: entries a same-document
    // navigation added share their document's number (0: none known).
    UINT64 document = 0;
};

struct Navigation
{
    UINT64 id = 0;
    std::wstring uri;
    bool userInitiated = false;
    bool redirected = false;
    bool reload = false;
    int historyTarget = -1;                // back/forward: the entry it lands on
    std::optional<std::wstring> html;      // NavigateToString
    std::optional<std::wstring> commitUri; // the source once committed, when not `uri`
    bool held = false;
};

// How a page load ends, decided by the page table, the mapped folders or the
// test that completes a held navigation.
struct Outcome
{
    bool ok = true;
    int status = 200;
    COREWEBVIEW2_WEB_ERROR_STATUS error = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    std::optional<std::wstring> title;
    // A server certificate error met on the way (ServerCertificateErrorDetected).
    std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> certificateError;
    std::wstring document; // the page's HTML, when known
    bool resourceChecked = false;
};

struct HostMapping
{
    std::wstring host;
    std::wstring folder;
    COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND access;
};

// One cookie of a jar.
struct CookieData
{
    std::wstring name, value, domain, path = L"/";
    double expires = -1; // seconds since 1970; -1: a session cookie
    bool httpOnly = false, secure = false;
    COREWEBVIEW2_COOKIE_SAME_SITE_KIND sameSite = COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX;
};

// The file a mapped host serves for an address: the mapping and the file's
// path (empty when the folder has no such file).
struct MappedFile
{
    HostMapping mapping;
    std::wstring file;
};
struct ViewState;
// Null when no mapping of the view covers the address.
std::optional<MappedFile> ResolveMapped(const ViewState& v, const std::wstring& uri);

struct ResourceFilter
{
    std::wstring uri;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS sources;
    // Added with the first AddWebResourceRequestedFilter, which never sees
    // the requests of a frame of another origin than the page.
    bool legacy = false;
};

struct DevToolsReceiverState;

// One controller and its view. Owned jointly by the controller and view
// objects and by the registry (which keeps closed views listable); the
// objects' raw pointers are cleared when they die.
struct ViewState
{
    int id = 0;
    HWND parent = nullptr;
    HWND hwnd = nullptr;
    bool inPrivate = false;
    std::wstring profileName;
    bool closed = false;
    bool visible = true;
    RECT bounds{};
    double zoom = 1.0;
    COREWEBVIEW2_COLOR background{255, 255, 255, 255};
    int notifyPositionChanged = 0;
    json focusMoves = json::array();

    Controller* controller = nullptr;  // raw: cleared by the controller's destructor
    WebView* view = nullptr;           // raw: cleared by the view's destructor
    Ref<ICoreWebView2Environment> env; // a controller keeps its environment alive

    std::shared_ptr<SettingsValues> settings;

    // Controller events
    Handlers<ICoreWebView2ZoomFactorChangedEventHandler> zoomChanged;
    Handlers<ICoreWebView2MoveFocusRequestedEventHandler> moveFocusRequested;
    Handlers<ICoreWebView2FocusChangedEventHandler> gotFocus;
    Handlers<ICoreWebView2FocusChangedEventHandler> lostFocus;
    Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> acceleratorKey;
    Handlers<ICoreWebView2RasterizationScaleChangedEventHandler> rasterizationScaleChanged;

    // View events
    Handlers<ICoreWebView2NavigationStartingEventHandler> navigationStarting;
    Handlers<ICoreWebView2ContentLoadingEventHandler> contentLoading;
    Handlers<ICoreWebView2SourceChangedEventHandler> sourceChanged;
    Handlers<ICoreWebView2HistoryChangedEventHandler> historyChanged;
    Handlers<ICoreWebView2NavigationCompletedEventHandler> navigationCompleted;
    Handlers<ICoreWebView2NavigationStartingEventHandler> frameNavigationStarting;
    Handlers<ICoreWebView2NavigationCompletedEventHandler> frameNavigationCompleted;
    Handlers<ICoreWebView2ScriptDialogOpeningEventHandler> scriptDialogOpening;
    Handlers<ICoreWebView2PermissionRequestedEventHandler> permissionRequested;
    Handlers<ICoreWebView2ProcessFailedEventHandler> processFailed;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> webMessageReceived;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> newWindowRequested;
    Handlers<ICoreWebView2DocumentTitleChangedEventHandler> documentTitleChanged;
    Handlers<ICoreWebView2ContainsFullScreenElementChangedEventHandler> fullScreenChanged;
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> webResourceRequested;
    Handlers<ICoreWebView2WindowCloseRequestedEventHandler> windowCloseRequested;
    Handlers<ICoreWebView2WebResourceResponseReceivedEventHandler> webResourceResponseReceived;
    Handlers<ICoreWebView2DOMContentLoadedEventHandler> domContentLoaded;
    Handlers<ICoreWebView2FrameCreatedEventHandler> frameCreated;
    Handlers<ICoreWebView2DownloadStartingEventHandler> downloadStarting;
    Handlers<ICoreWebView2ServerCertificateErrorDetectedEventHandler> certificateError;
    Handlers<ICoreWebView2LaunchingExternalUriSchemeEventHandler> externalUriScheme;
    Handlers<ICoreWebView2ScreenCaptureStartingEventHandler> screenCaptureStarting;

    // Page state
    std::vector<HistoryEntry> history;
    int current = -1;
    std::wstring source = L"about:blank";
    std::wstring title = L"about:blank";
    std::wstring document; // HTML of the committed page, when known
    bool containsFullScreen = false;
    std::optional<Navigation> nav; // the top-level navigation under way
    bool holdNavigations = false;
    // The document asks before it is left (a beforeunload handler; op
    // "beforeunload"); a new document does not.
    bool asksBeforeLeaving = false;

    // What the program did to the page (the lists keep their last kKept
    // entries, so that a long run does not grow the program's memory)
    std::vector<HostMapping> mappings;
    std::vector<ResourceFilter> filters;
    // Engine mode: the filters or mappings changed and the engine's Fetch
    // patterns have not followed yet (engine_requests.cpp).
    bool fetchPatternsDue = false;
    std::map<int, std::wstring> documentScripts; // id -> script
    int nextScriptId = 0;
    json scripts = json::array();  // ExecuteScript texts
    json devtools = json::array(); // [method, params]
    json posted = json::array();   // {"text":..} / {"json":..}
    json printUi = json::array();
    std::map<std::wstring, std::vector<std::shared_ptr<DevToolsReceiverState>>> receivers;

    // Completions the runtime never answers (a script that never settles):
    // released with the view.
    std::vector<std::function<void()>> parked;

    // The engine page behind the view, in engine mode (engine.h); null for a
    // simulated page.
    std::shared_ptr<EnginePage> engine;
};

// Appends to one of the records above, dropping its oldest entry beyond kKept.
constexpr size_t kKept = 4096;
inline void Record(json& list, json entry)
{
    list.push_back(std::move(entry));
    if (list.size() > kKept)
        list.erase(list.begin());
}

// Calls f(event name, handler list) for every event list of a view, so that
// closing a view and counting its handlers never miss one.
template <typename View, typename F> void ForEachHandlerList(View& v, F&& f)
{
    f("ZoomFactorChanged", v.zoomChanged);
    f("MoveFocusRequested", v.moveFocusRequested);
    f("GotFocus", v.gotFocus);
    f("LostFocus", v.lostFocus);
    f("AcceleratorKeyPressed", v.acceleratorKey);
    f("RasterizationScaleChanged", v.rasterizationScaleChanged);
    f("NavigationStarting", v.navigationStarting);
    f("ContentLoading", v.contentLoading);
    f("SourceChanged", v.sourceChanged);
    f("HistoryChanged", v.historyChanged);
    f("NavigationCompleted", v.navigationCompleted);
    f("FrameNavigationStarting", v.frameNavigationStarting);
    f("FrameNavigationCompleted", v.frameNavigationCompleted);
    f("ScriptDialogOpening", v.scriptDialogOpening);
    f("PermissionRequested", v.permissionRequested);
    f("ProcessFailed", v.processFailed);
    f("WebMessageReceived", v.webMessageReceived);
    f("NewWindowRequested", v.newWindowRequested);
    f("DocumentTitleChanged", v.documentTitleChanged);
    f("ContainsFullScreenElementChanged", v.fullScreenChanged);
    f("WebResourceRequested", v.webResourceRequested);
    f("WindowCloseRequested", v.windowCloseRequested);
    f("WebResourceResponseReceived", v.webResourceResponseReceived);
    f("DOMContentLoaded", v.domContentLoaded);
    f("FrameCreated", v.frameCreated);
    f("DownloadStarting", v.downloadStarting);
    f("ServerCertificateErrorDetected", v.certificateError);
    f("LaunchingExternalUriScheme", v.externalUriScheme);
    f("ScreenCaptureStarting", v.screenCaptureStarting);
}

// Whether a call on an object of view `v` is refused: a closed view answers
// kInvalidState; otherwise a failure armed for `call` answers instead.
inline std::optional<HRESULT> Refusal(const ViewState& v, const char* call)
{
    if (v.closed)
        return kInvalidState;
    return Failure(call);
}

// Opens a method of an object that serves view `v_` (see Refusal).
#define WV_LIVE(call)                                                                                                  \
    ApiCall apiCall_(call);                                                                                            \
    if (auto refused_ = Refusal(*v_, call))                                                                            \
    return *refused_

// A getter of an object that serves view `v`: refused as Refusal says, or
// else answers `value` (text as a string the caller frees).
template <typename T>
HRESULT LiveOut(const ViewState& v, const char* call, const std::type_identity_t<T>& value, T* out)
{
    if (auto refused = Refusal(v, call))
        return *refused;
    return OutValue(value, out);
}
inline HRESULT LiveOut(const ViewState& v, const char* call, const std::wstring& value, LPWSTR* out)
{
    if (auto refused = Refusal(v, call))
        return *refused;
    return OutString(value, out);
}

// The add_/remove_ pair of a view event kept in ViewState::member; adding
// goes through WV_LIVE, removing always succeeds.
#define WV_VIEW_EVENT(Name, Handler, member)                                                                           \
    HRESULT STDMETHODCALLTYPE add_##Name(Handler* h, EventRegistrationToken* t) override                               \
    {                                                                                                                  \
        WV_LIVE("add_" #Name);                                                                                         \
        return v_->member.Add(h, t);                                                                                   \
    }                                                                                                                  \
    HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken t) override                                         \
    {                                                                                                                  \
        return v_->member.Remove(t);                                                                                   \
    }

// A putter of an object that serves view `v`: refused as Refusal says, or
// else keeps `value` in `field`.
template <typename T, typename U> HRESULT LiveKeep(const ViewState& v, const char* call, T& field, U value)
{
    if (auto refused = Refusal(v, call))
        return *refused;
    return Keep(field, value);
}

// A property of a view's object that only keeps a value, both methods
// refused as Refusal says.
#define WV_LIVE_PROPERTY(Name, Type, field)                                                                            \
    WV_ACCESSORS(Name, Type*, Type, LiveOut<Type>(*v_, "get_" #Name, field, v), LiveKeep(*v_, "put_" #Name, field, v))

// Completions. InvokeLater calls the handler (when there is one) with
// `args` on a later turn of the loop. PostResult fails the completion with
// the armed asynchronous failure `late` and no result, or else lets
// `succeed` call the handler.
template <typename H, typename... A> void InvokeLater(H* handler, A... args)
{
    auto h = Ref<H>::Share(handler);
    PostUi(
        [h, args...]
        {
            if (h)
                h->Invoke(args...);
        });
}
template <typename H, typename F> void PostResult(H* handler, std::optional<HRESULT> late, F succeed)
{
    auto h = Ref<H>::Share(handler);
    PostUi(
        [h, late, succeed]
        {
            if (late)
                h->Invoke(*late, nullptr);
            else
                succeed(h.get());
        });
}
// The view registry. A closed view stays findable by its number, but once
// it is past the newest closed ones the registry forgets it (ForgetView):
// FindView then answers a fresh closed view with nothing recorded, and
// AllViews leaves it out.
std::shared_ptr<ViewState> NewView();
std::shared_ptr<ViewState> FindView(int id);
std::vector<std::shared_ptr<ViewState>> AllViews();
int ViewsMade();
void ForgetView(int id);

// Memory, handle and thread counters of this process, read from inside it.
json ProcessCounters();

// Closes a view: destroys its window, drops its handlers and what it keeps
// alive, and reports viewClosed. Safe to call twice.
void CloseView(const std::shared_ptr<ViewState>& v);

// The COM objects of a view, with a reference, or empty when gone.
Ref<ICoreWebView2> ViewObject(const std::shared_ptr<ViewState>& v);
Ref<ICoreWebView2Controller> ControllerObject(const std::shared_ptr<ViewState>& v);

// Raises the event of `list` on the view's handlers with `args`, while the
// view object lives.
template <typename H, typename A>
void RaiseWith(const std::shared_ptr<ViewState>& v, Handlers<H>& list, const Ref<A>& args)
{
    Ref<ICoreWebView2> view = ViewObject(v);
    if (view)
        list.Raise(view.get(), args.get());
}

// Navigation (navigation.cpp)
HRESULT StartNavigation(const std::shared_ptr<ViewState>& v, Navigation nav);
// A change of the fragment only, within the committed document.
bool IsSameDocument(const ViewState& v, const Navigation& nav);
// Raises NavigationStarting for `nav` (again, with the same id, for a
// redirect); the record holds what the handlers set.
std::shared_ptr<Fired> RaiseNavigationStarting(const std::shared_ptr<ViewState>& v, const Ref<ICoreWebView2>& view,
                                               const Navigation& nav);
// Tells the driver what NavigationStarting's handlers decided.
void ReportStarting(const std::shared_ptr<ViewState>& v, const Navigation& nav, const Fired& f);
// Ends navigation `id` (forgetting it when it is the one under way) and
// raises NavigationCompleted.
void Completed(const std::shared_ptr<ViewState>& v, UINT64 id, bool ok, COREWEBVIEW2_WEB_ERROR_STATUS error, int http);
// Sets the current entry's and the view's title, raising
// DocumentTitleChanged when it changed.
void SetTitle(const std::shared_ptr<ViewState>& v, const std::wstring& title);
// Completes the view's held navigation with the outcome; false when none.
bool CompleteHeld(const std::shared_ptr<ViewState>& v, const Outcome& outcome);
// Redirects the view's held navigation to `uri` (NavigationStarting again,
// IsRedirected set, the same id); false when none is held.
bool RedirectHeld(const std::shared_ptr<ViewState>& v, const std::wstring& uri);
UINT64 NextNavigationId();

// Page table and responders (control.cpp)
std::optional<Outcome> PageFor(const std::wstring& uri);
bool HoldAll();
struct Answer
{
    HRESULT hr = S_OK;
    std::wstring json;
    bool never = false;
};
// Runs a completion of one of the view's asynchronous calls on a later turn,
// unless the view has closed by then: a closed view lets go of its handlers
// (`Close` of the controller), the completions still to come among them.
void PostForView(const std::shared_ptr<ViewState>& v, std::function<void()> task);
// Hands a script or DevTools answer to the handler on a later turn, or parks
// the handler with the view when the answer never comes.
template <typename H> void Deliver(const std::shared_ptr<ViewState>& v, H* handler, const Answer& a)
{
    auto h = Ref<H>::Share(handler);
    if (a.never)
        v->parked.push_back([h] {});
    else
        PostForView(v, [h, a] { h->Invoke(a.hr, a.json.c_str()); });
}
Answer ScriptAnswer(int view, const std::wstring& script);
// The answer to a script run in frame `frame` of view `view`: responders
// bound to that frame, or to no frame, of that view or of any.
Answer FrameScriptAnswer(int view, int frame, const std::wstring& script);
Answer DevToolsAnswer(int view, const std::wstring& method, const std::wstring& params);
std::wstring DefaultUserAgent();

// DevTools event receivers (webview.cpp)
struct DevToolsReceiverState
{
    std::wstring event;
    Handlers<ICoreWebView2DevToolsProtocolEventReceivedEventHandler> handlers;
};

// Raises a DevTools protocol event on the view's receivers of that name
// (events.cpp); returns the handlers' results.
std::vector<HRESULT> RaiseDevToolsEvent(const std::shared_ptr<ViewState>& v, const std::wstring& name,
                                        const std::wstring& params, const std::wstring& session);

// Events the control layer raises (events.cpp): name as in add_NAME.
// Fills `out` with the record, or returns an error text.
std::string FireEvent(const std::shared_ptr<ViewState>& v, const std::string& name, const json& args, json& out);

// Frames of a view's page (frames.cpp). The operations fill `out` or
// return an error text.
std::string CreateFrame(const json& req, json& out);
std::string DestroyFrame(const json& req);
std::string FramesJson(const json& req, json& out);
std::string FireFrameEvent(const json& req, json& out);
// Destroys every frame of the view (raising Destroyed when `raise`).
void DestroyFramesOf(const std::shared_ptr<ViewState>& v, bool raise);

// Control API (control.cpp)
json RunOp(const json& request);

// Driver connection (driver.cpp)
HRESULT ConnectDriverIfAsked();
void DriverSend(const json& message);

} // namespace wv
