// The engine mode: each view is one page of a real browser engine (headless
// Chromium, started beside the program by platform/webview2/engine/engine.py)
// driven over the DevTools protocol. The connection is one WebSocket to the
// browser; each page has two flat sessions: the runtime's own (its Page,
// Network and Fetch domains feed the navigation events) and the program's
// (CallDevToolsProtocolMethod and the event receivers, so the program sees
// exactly the domains it enabled itself). Every reply and event is handled
// on the environment's thread, posted there by the reader thread.
#pragma once

#include "runtime.h"

#include <deque>

namespace wv
{

struct EngineFrames; // engine_frames.cpp

// The engine page behind one view.
struct EnginePage
{
    std::string target;         // also the main frame's id
    std::string context;        // the browser context
    std::string session;        // the runtime's own session
    std::string programSession; // the program's session
    bool closed = false;

    // The navigation under way (ViewState::nav holds its id and address).
    // A program navigation of an http(s) address the engine was asked for:
    // its NavigationStarting waits for its document request, as the
    // engine's own order has it (a leave-page dialog of the old document
    // comes before the request, and the request carries the canonical
    // address).
    std::optional<Navigation> program;
    // Ends the runtime's read of the document's title that is under way
    // with no answer: a new document on its way can cancel the read, so the
    // step waiting on it must not wait for ever.
    std::function<void()> abandonTitleRead;
    std::string networkId; // the document request of the navigation under way
    int status = 0;        // its HTTP status
    bool committed = false;
    bool errorPage = false;
    // The document's response has arrived and its commit is coming. The
    // engine's page events can bring the new document's first subresource
    // requests before its commit; they wait here for its ContentLoading.
    bool responded = false;
    std::vector<std::function<void()>> laterContent;
    std::string errorText; // the network error that ended its request
    // Top-frame document requests made with a user gesture (their network
    // ids, from Network.requestWillBeSent, which comes before the pause).
    std::set<std::string> userRequests;
    std::vector<int> entries; // history entry ids, as ViewState::history
    // The engine's entry of the new page's initial about:blank, which a new
    // view's history does not have.
    int blankEntry = -1;

    // Engine events and program calls that touch the navigation run one at a
    // time in arrival order; a step that waits on the engine holds the rest.
    std::deque<std::function<void(std::function<void()> done)>> steps;
    bool stepping = false;

    // Document-created scripts: the view's id of each to the engine's.
    std::map<int, std::string> documentScripts;
    std::set<int> removedBeforeAdded;

    // Script completions are handed back in call order.
    struct Pending
    {
        bool ready = false;
        std::function<void()> deliver;
    };
    std::deque<std::shared_ptr<Pending>> scriptsInOrder;

    // Child sessions the program attached through its own session.
    std::set<std::string> childSessions;

    // The page's frames and the sessions of its out-of-process frames.
    std::shared_ptr<EngineFrames> frames;
    // The main world's execution contexts of the top document (the only
    // ones whose posts reach the view), and each frame's origin and parent
    // for the access rules of mapped hosts.
    std::set<int> topContexts;
    std::map<std::string, std::string> frameOrigins;
    std::map<std::string, std::string> frameParents;
    // The page's viewport at zoom 1 in CSS pixels, read before the first
    // zoom (0: not yet read).
    double viewportW = 0, viewportH = 0;
    // The page's own scripts are off (IsScriptEnabled as the last top-level
    // navigation took it).
    bool scriptsOff = false;
};

namespace engine
{

// The binding the runtime's own world calls when the page's title changed
// (Runtime.bindingCalled on the runtime's session), and that world's name.
inline constexpr const char* kTitleBinding = "zeltTitleChanged";
inline constexpr const char* kTitleWorld = "zelt-title";

// Whether this process runs in engine mode (ZELT_WEBVIEW2_ENGINE was set and
// the connection is up).
bool Active();
// Connects to the browser named by ZELT_WEBVIEW2_ENGINE, when set; a failed
// connection fails the environment's creation.
[[nodiscard]] HRESULT ConnectIfAsked();

// A protocol method's answer, on the environment's thread: `error` is null
// on success, else the protocol's error object.
using Reply = std::function<void(const json& result, const json& error)>;
// Sends a method to a session ("" for the browser itself). The reply never
// runs inside the call.
void Call(const std::string& session, const std::string& method, const json& params, Reply reply = nullptr);

// Makes the engine page of a new view: its browser context (one per user
// data folder and profile, another for private views), the page, its two
// sessions and the domains the runtime watches. `done` gets the outcome.
void OpenPage(const std::shared_ptr<ViewState>& v, const std::wstring& userDataFolder,
              std::function<void(HRESULT)> done);
// Attaches the view's two sessions to `page`'s target and enables what the
// runtime watches there; the view's page is `page` from then on.
void AttachPage(const std::shared_ptr<ViewState>& v, std::shared_ptr<EnginePage> page,
                std::function<void(HRESULT)> done);
// Closes the view's page (the view has closed).
void ClosePage(ViewState& v);
// Stops routing a page's sessions and closes its target.
void Retire(EnginePage& page);

// Runs `step` after the view's earlier steps; it calls `done` when finished.
void Step(const std::shared_ptr<ViewState>& v, std::function<void(std::function<void()> done)> step);
// A step that finishes when it returns.
void StepNow(const std::shared_ptr<ViewState>& v, std::function<void()> step);
// Routes a session's events to the view (a session the runtime attached for
// one of its frames), or stops routing them.
void Route(const std::string& session, const std::shared_ptr<ViewState>& v);
void Unroute(const std::string& session);

} // namespace engine

// Navigation in engine mode (engine_navigation.cpp): a program navigation
// (an address, a document string, a reload or a history entry).
HRESULT EngineNavigate(const std::shared_ptr<ViewState>& v, Navigation nav);
HRESULT EngineStop(const std::shared_ptr<ViewState>& v);
// The view's navigation under way ended (completed, failed or overtaken).
void EngineNavigationEnded(const std::shared_ptr<ViewState>& v);
// An event of the view's own session.
void EnginePageEvent(const std::shared_ptr<ViewState>& v, const std::string& method, const json& params);
// The page's title may have changed (the browser said so).
void EngineTitleMaybeChanged(const std::shared_ptr<ViewState>& v);

// New windows in engine mode (engine_windows.cpp): every new page of the
// engine waits until the runtime lets it run; a page a view's page opened
// becomes what NewWindowRequested's handlers decide.
void EngineWindowsWatch();
// The browser attached a new page (a sessionless Target.attachedToTarget).
void EngineWindowAttached(const json& params);
// The view's page opens a window (Page.windowOpen).
void EngineWindowOpen(const std::shared_ptr<ViewState>& v, const json& params);
// Raises NewWindowRequested (events.cpp) with `inputs` ("uri",
// "userInitiated", "name") and the window features (as the control
// protocol's fire op takes them); `then` runs once the handlers returned
// and any deferral completed, with the view handed back as the new window
// (null when none) and whether the request was handled. `handedOver` runs
// on a later turn than each put_NewWindow the args took, with that view.
void RaiseNewWindowRequested(const std::shared_ptr<ViewState>& v, const json& inputs, const json& features,
                             std::function<void(std::shared_ptr<ViewState> target, bool handled)> then,
                             std::function<void(std::shared_ptr<ViewState> target)> handedOver = nullptr);

// Frames in engine mode (engine_frames.cpp): the runtime's watch of frames
// starts on the page's own session before its domains are enabled; an event
// of the page's session (or of a frame's) about frames is handled there and
// answers true.
void EngineFramesWatch(const std::shared_ptr<ViewState>& v, const std::string& session);
bool EngineFrameEvent(const std::shared_ptr<ViewState>& v, const std::string& session, const std::string& method,
                      const json& params);
// The sessions the runtime attached for the page's out-of-process frames.
std::vector<std::string> EngineFrameSessions(const EnginePage& page);
// Whether `session` is one the runtime attached for an out-of-process frame.
bool EngineFrameSession(const EnginePage& page, const std::string& session);
// The view's filters changed: each frame session's Fetch patterns follow.
void EngineFramesFetchChanged(const std::shared_ptr<ViewState>& v);
void EngineFramesClosed(EnginePage& page);
// The program's document-created scripts reach the frame sessions too.
void EngineFramesAddScript(const std::shared_ptr<ViewState>& v, int id, const std::wstring& script);
void EngineFramesRemoveScript(const std::shared_ptr<ViewState>& v, int id);

// The frame objects of engine frames (frames.cpp): made with a script runner,
// announced by FrameCreated; their navigation events. A parent of 0 is the
// page itself.
using EngineFrameScript = std::function<void(const std::wstring& script, ICoreWebView2ExecuteScriptCompletedHandler*)>;
int AddEngineFrame(const std::shared_ptr<ViewState>& v, int parent, const std::wstring& name, const std::wstring& uri,
                   EngineFrameScript script);
void DestroyEngineFrame(int id);
// Raises the frame's NavigationStarting and the view's FrameNavigationStarting;
// true when cancelled.
bool EngineFrameStarting(const std::shared_ptr<ViewState>& v, int id, const Navigation& nav);
void EngineFrameContentLoading(int id, UINT64 nav, bool errorPage);
void EngineFrameContentLoaded(int id, UINT64 nav);
void EngineFrameCompleted(const std::shared_ptr<ViewState>& v, int id, UINT64 nav, bool ok,
                          COREWEBVIEW2_WEB_ERROR_STATUS error, int http);

// Scripts and DevTools in engine mode (engine_scripts.cpp). A script runs in
// the page's main world, or in `session`'s execution context `context` (a
// frame's main world; 0: the session's own top frame).
void EngineExecuteScript(const std::shared_ptr<ViewState>& v, const std::wstring& script,
                         ICoreWebView2ExecuteScriptCompletedHandler* handler, const std::string& session = {},
                         int context = 0);
void EngineAddDocumentScript(const std::shared_ptr<ViewState>& v, int id, const std::wstring& script,
                             ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler);
void EngineRemoveDocumentScript(const std::shared_ptr<ViewState>& v, int id);
HRESULT EngineCallDevTools(const std::shared_ptr<ViewState>& v, const std::wstring& method, const std::wstring& params,
                           ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler);
// An event of the program's session (or of a child session it attached).
void EngineProgramEvent(const std::shared_ptr<ViewState>& v, const std::string& method, const json& params,
                        const std::string& session);

// The UI view's features in engine mode (engine_ui.cpp)
// The Fetch patterns of the runtime's session: top documents, and every
// request to a mapped host.
json EngineFetchPatterns(const ViewState& v);
// The view's mappings changed: the patterns follow.
void EngineMappingsChanged(const std::shared_ptr<ViewState>& v);
// Serves a paused request from a mapped folder (or refuses it by the
// mapping's access rule); false when no mapping covers its address.
bool EngineServeMapped(const std::shared_ptr<ViewState>& v, const json& paused);
// The binding and document script behind `window.chrome.webview`.
void EngineUiSetUp(const std::shared_ptr<ViewState>& v, engine::Reply done);
// The same for an out-of-process frame's session, while it waits to run;
// `then` once the frame's documents have them.
void EngineUiFrameSetUp(const std::string& session, std::function<void()> then);
// The settings the engine enforces, for a session of the view's page (its
// own or an out-of-process frame's) before its documents run: scripts off
// stop the page's own scripts, web messages off make each new document's
// postMessage throw.
void EngineSettingsFor(const ViewState& v, const std::string& session);
// A setting of the view changed: every session of its page follows
// (IsScriptEnabled waits for the next top-level navigation, below).
void EngineSettingChanged(const std::shared_ptr<ViewState>& v, const std::string& name);
// A top-level navigation that NavigationStarting allowed takes the view's
// IsScriptEnabled as it stands now (the page's session follows before
// `then` lets the navigation go on); out-of-process frames of its document
// take it from EngineSettingsFor.
void EngineScriptsFollow(const std::shared_ptr<ViewState>& v, std::function<void()> then);
// The view's zoom factor reaches its page as the browser's own zoom would:
// the page lays out in a viewport the factor narrower, drawn at the factor.
void EngineZoom(const std::shared_ptr<ViewState>& v);
// An event of the runtime's session; true when it is the bridge's alone.
bool EngineUiEvent(const std::shared_ptr<ViewState>& v, const std::string& method, const json& params);
// Delivers a program's message to the top document: `data` is the
// JavaScript expression of the event's data.
void EnginePostWebMessage(const std::shared_ptr<ViewState>& v, const std::string& data);

// Whether a request paused in one of the page's sessions comes from a frame
// of another origin than the top document (a frame's own document counts as
// its parent's request).
bool EngineFromOtherOrigin(const EnginePage& page, const std::string& session, const json& paused);

// Web resource requests in engine mode (engine_requests.cpp). The Fetch
// patterns that the view's filters add, and a frame session's whole set.
json EngineFilterPatterns(const ViewState& v);
json EngineFramePatterns(const ViewState& v);
// The view's filters changed: every session's patterns follow.
void EngineFiltersChanged(const std::shared_ptr<ViewState>& v);
// Sends the patterns that EngineFiltersChanged left due; engine::Call does
// so before any other call while some are due.
void EngineSendDuePatterns();
bool EnginePatternsDue();
// A request paused in `session`, allowed so far: WebResourceRequested when a
// filter selects it, and the response a handler set answers it; otherwise
// (or with no response) `proceed` lets it go on.
void EngineFilterRequest(const std::shared_ptr<ViewState>& v, const std::string& session, const json& paused,
                         std::function<void()> proceed);
// Workers outside any page (shared and service workers) are the browser's:
// the browser's own session watches them (EngineWindowsWatch attaches
// them), and their requests pause there, under the worker's target id.
void EngineWorkerAttached(const json& params);
// The browser's session pauses what the open views' worker filters select:
// called when filters change and when a view closes.
void EngineWorkerFiltersChanged();
void EngineBrowserRequestPaused(const json& paused);
// A subresource request paused in one of the view's sessions goes through
// the filters, then on; false for documents, which the navigations own.
bool EngineSubresourcePaused(const std::shared_ptr<ViewState>& v, const std::string& session, const json& paused);

// Browsing data in engine mode (engine_browsing_data.cpp): the engine's
// cookies, storage and cache of the view's browser context. A context and
// the origins its documents committed are noted as they come.
void EngineNoteContext(const std::string& context);
void EngineNoteOrigin(const std::shared_ptr<ViewState>& v, const json& frameNavigated);
// ClearBrowsingData (`ranged`: InTimeRange, seconds since 1970); `done`
// gets the outcome, never inside the call.
void EngineClearBrowsingData(const std::shared_ptr<ViewState>& v, unsigned kinds, bool ranged, double start, double end,
                             std::function<void(HRESULT)> done);

// The cookie manager in engine mode (engine_cookies.cpp): the engine's jar
// of the view's browser context, through the Network domain of its page.
void EngineGetCookies(const std::shared_ptr<ViewState>& v, const std::wstring& uri,
                      std::function<void(HRESULT, std::vector<CookieData>)> done);
void EngineSetCookie(const std::shared_ptr<ViewState>& v, const CookieData& cookie);
// Deletes the cookies of that name sent to `uri`, or (with no address) of
// that domain and path (any path when empty).
void EngineDeleteCookies(const std::shared_ptr<ViewState>& v, const std::wstring& name, const std::wstring& uri,
                         const std::wstring& domain, const std::wstring& path);
void EngineDeleteAllCookies(const std::shared_ptr<ViewState>& v);

// Downloads in engine mode (engine_downloads.cpp): a browser context's
// downloads are set up before its first page; the browser's download events
// and the pages' document responses (their media type and disposition).
// The user's Downloads folder (events.cpp): where a download goes unless a
// handler chose another path.
std::wstring DownloadsFolder();
void EngineDownloadsFor(const std::string& context, engine::Reply done);
bool EngineDownloadEvent(const std::string& method, const json& params);
void EngineDocumentResponse(const json& params);
// The runtime's download objects for a download of the engine (events.cpp):
// DownloadStarting with those inputs (`uri`, `mimeType`,
// `contentDisposition`, `totalBytes`, `resultFilePath`); the operation's
// Cancel calls `cancel`, and `decided` runs after the handlers and any
// deferral. Returns the download's number.
int RaiseEngineDownload(const std::shared_ptr<ViewState>& v, const json& inputs, std::function<void()> cancel,
                        std::function<void(bool cancelled, const std::wstring& path)> decided);
void EngineDownloadBytes(int id, INT64 received, INT64 total);
void EngineDownloadEnded(int id, COREWEBVIEW2_DOWNLOAD_STATE state, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason);

// Script dialogs in engine mode (engine_dialogs.cpp): a dialog of the page
// (or of a frame's session) raises ScriptDialogOpening, answered on that
// session.
void EngineScriptDialog(const std::shared_ptr<ViewState>& v, const std::string& session, const json& params);
// The same event for a dialog of the engine (events.cpp); `then` gets what
// the handlers decided.
void RaiseEngineScriptDialog(const std::shared_ptr<ViewState>& v, const json& inputs,
                             std::function<void(bool accepted, const std::string& resultText)> then);

// Printing and capture in engine mode (engine_print.cpp).
void EnginePrintToPdf(const std::shared_ptr<ViewState>& v, const std::wstring& path, const json& settings,
                      std::function<void(bool ok)> done);
void EngineCapturePreview(const std::shared_ptr<ViewState>& v, bool jpeg,
                          std::function<void(HRESULT, std::string bytes)> done);

} // namespace wv
