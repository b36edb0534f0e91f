// The tab engine: every browser tab of the process, its WebView2 controller
// and host window, the per-window tab layout, and the functions the tab
// features and other subsystems use to reach tabs.
//
// Threading: everything here belongs to the UI thread. Records are owned by
// the registry (g_tabs); code that runs later (handlers, timers, deferred
// tasks) keeps a tab id, never a Tab*, and looks the tab up again: a pointer
// from a lookup is good only until the next operation that can remove tabs.
#pragma once

#include "core/app.h"
#include "core/com.h"
#include "tabs/text.h"
#include "tabs/timers.h"
#include "tabs/url.h"

#include <WebView2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace app::tb
{

// The navigation state of the page a tab shows, as a command found it when it
// asked the runtime for a navigation: the tab returns to it when the page
// stays (see StayOnPage in page.h).
struct ShownPage
{
    std::uint64_t navigationId = 0;
    double progress = 0;
    bool loaded = false;
    bool loadOk = false;
};

// One browser tab. Destroying it releases its references and drops pending
// load waiters uncalled; it neither closes the controller nor destroys the
// host window: RemoveTab does both.
struct Tab
{
    struct Sub
    {
        Ptr<ICoreWebView2DevToolsProtocolEventReceiver> receiver;
        EventRegistrationToken token{};
    };

    std::string id;
    int window = 0;
    HWND host = nullptr; // owned through RemoveTab and Reparent
    Ptr<ICoreWebView2Controller> controller;
    Ptr<ICoreWebView2> webview;
    bool ready = false;
    bool closing = false;
    bool background = false;
    bool inPrivate = false;
    bool agentMode = false;
    bool inTransit = false;
    int placement = 0; // 0 hidden, 1 placed in its window, 2 parked off-screen
    std::shared_ptr<int> popups;
    std::uint64_t navigationId = 0;
    // Counts the documents the tab has shown (raised as each one starts
    // loading), so that work started on one document can tell it is gone.
    std::uint64_t document = 0;
    double progress = 0;
    std::string url = "about:blank";
    std::string pendingUrl;
    std::uint64_t lastStateTick = 0;
    bool statePending = false;
    std::deque<std::uint64_t> dialogTimes;
    bool dialogsBlocked = false;
    std::deque<std::uint64_t> crashTimes;
    bool crashed = false;
    std::uint64_t timer = 0;
    bool loaded = false;
    bool loadOk = false;
    ShownPage askedFrom; // while a command's navigation waits to start
    // A new document started loading and its HistoryChanged is still to
    // come: that one is no step within the document.
    bool historyDue = false;
    std::vector<std::function<void(Tab*, bool)>> loadWaiters;
    std::vector<Ptr<ICoreWebView2Frame>> frames;
    int blockedCount = 0;
    std::string findText;
    bool findActive = false;
    std::vector<Sub> subs;
    // Requests that named this tab and may still be waiting on its view, a
    // worker or a timer. The runtime drops a closed view's completions, so
    // whatever is still unanswered when the tab goes is failed then.
    struct HeldCall
    {
        std::shared_ptr<CallState> state;
        std::shared_ptr<bool> delivered; // its reply has reached the UI
    };
    std::vector<HeldCall> calls;
};

// The tab layout of one window; rectangles in DIPs of its client area.
struct WinTabs
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double rightMargin = 0;
    double bottomMargin = 0;
    bool marginsKnown = false;
    bool visible = false;
    bool focusPending = false;
    std::string activeTab;
    std::string fullScreenTab;
    LONG_PTR savedStyle = 0;
    WINDOWPLACEMENT savedPlacement = []
    {
        WINDOWPLACEMENT p{};
        p.length = sizeof(p);
        return p;
    }();
};

// ---- registry ---------------------------------------------------------------

extern std::map<std::string, std::unique_ptr<Tab>> g_tabs; // byte-wise id order
extern std::map<int, WinTabs> g_wt;
extern std::vector<std::function<void(const std::string&)>> g_onCreated;
extern std::vector<std::function<void(const std::string&, bool)>> g_onNav;
extern std::vector<std::function<void(const std::string&)>> g_onClosed;
extern int g_tabSeq;

constexpr std::size_t kMaxTabs = 200;

std::map<std::string, std::unique_ptr<Tab>>* Tabs();
Tab* FindTabAny(const std::string& id);
// Only a ready tab that is not closing and has its view.
Tab* FindTab(const std::string& id);
WinTabs& WinOf(int win);
// "tabId" of the call: a ready tab of the calling window, else "없는 탭".
// The call is held by the tab (HoldCall).
Tab* GetTab(const Call& call);
// Until it is answered, `call` fails with "없는 탭" when the tab goes.
void HoldCall(Tab* tab, const Call& call);
// For a command whose own answer outlives the tab (bounded by its own
// waits): the tab's removal leaves `call` to it.
void ReleaseCall(Tab* tab, const Call& call);
// Fails the tab's held calls that are still unanswered.
void FailHeldCalls(Tab* tab);

void RunCreatedHooks(const std::string& id);
void RunNavHooks(const std::string& id, bool ok);
void RunClosedHooks(const std::string& id);

// ---- creation and removal ------------------------------------------------------

using TabDone = std::function<void(Tab*, const std::string& error)>;

// Throws BridgeError for the synchronous failures (then done never runs);
// otherwise done runs exactly once, later, with the ready tab or an error.
void CreateTab(int win, bool inPrivate, bool background, TabDone done);
// Removes the tab at once; does nothing for a pointer not registered under its id.
void RemoveTab(Tab* tab);
HWND CreateHost(HWND parent);

// ---- layout --------------------------------------------------------------------

void ApplyLayout(int win);
// Takes a tab off the screen (its view hidden) unless it is already.
void HideTab(Tab* tab);
void PlaceOffscreen(Tab* tab);
bool Reparent(Tab* tab, int win);

// ---- state events -----------------------------------------------------------------

void EmitState(Tab* tab);
void EmitBlocked(Tab* tab, const std::string& url, const std::string& reason);
void ResetLoaded(Tab* tab);
// "tab.state" and "tab.adopted" carry the document title cut to this.
std::string TitleOf(Tab* tab);

// ---- page handlers (registered by creation) -----------------------------------------

void Configure(Tab* tab);
// Adds " ZELTBrowser/0.1" to a view's user agent unless it ends with it
// already: tab views, the sign-in pop-up and the platform token helper view.
void AddUserAgentSuffix(ICoreWebView2Settings* settings);
void WireTabShortcuts(Tab* tab);
// False at once unless the tab is a background or agent-mode tab.
bool BlockedPrivateTarget(const Tab* tab, const std::string& text);

// Shared owner of a COM pointer, for event arguments and deferrals that must
// outlive the handler that received them.
template <typename T> std::shared_ptr<Ptr<T>> Keep(T* borrowed)
{
    return std::make_shared<Ptr<T>>(Ptr<T>::Share(borrowed));
}

// ---- DevTools ------------------------------------------------------------------------

using CdpDone = std::function<void(const json& result, const std::string& error)>;
// A page decides how large most answers and events are: an answer longer
// than `maxUnits` UTF-16 units (0: kCdpMaxUnits) is refused with
// kCdpTooLarge before any of it is converted or parsed, and an event longer
// than kCdpMaxEventUnits is dropped unread. Answers and events that nest
// deeper than kCdpMaxDepth read as unparsable (an empty object): whatever
// copies or writes them again recursively would overflow the stack.
inline constexpr const char* kCdpTooLarge = "결과 초과";
inline constexpr std::size_t kCdpMaxUnits = 16777216;
inline constexpr std::size_t kCdpMaxEventUnits = 1048576;
inline constexpr std::size_t kCdpMaxDepth = 1024;
// The cap of "Page.getFrameTree" when the caller gives none: the tree holds
// every frame's name and address, all of the page's choosing.
inline constexpr std::size_t kFrameTreeMaxUnits = 4194304;
// What an answer may carry: kSecret for one that holds a secret the page hands
// over (a token), whose text and value are zeroed once the completion has
// run; every other answer is read without that cost.
enum class CdpAnswer
{
    kPlain,
    kSecret,
};
// A call on a tab's view that is still waiting when the tab goes is answered
// with "없는 탭" by the removal (FailDevToolsCalls), at once on a closing tab.
void CdpCore(ICoreWebView2* view, const std::string& method, const json& params, CdpDone done, std::size_t maxUnits = 0,
             CdpAnswer kind = CdpAnswer::kPlain);
// Answers what still waits on the tab's view (its DevTools calls, and what
// WhenTabGoes keeps) with "없는 탭".
void FailDevToolsCalls(Tab* tab);
void EvalIsolated(const std::string& tabId, const std::string& expression, const std::string& world, bool userGesture,
                  std::uint32_t timeoutMs, std::function<void(const std::string& value, const std::string& error)> done,
                  std::size_t maxUnits = 0);
// The same in the main frame `frameId` that the caller has just read from
// the page's frame tree itself (an extraction's look for a PDF): the
// sequence starts at the isolated world.
void EvalIsolatedInFrame(const std::string& tabId, const std::string& frameId, const std::string& expression,
                         const std::string& world, bool userGesture, std::uint32_t timeoutMs,
                         std::function<void(const std::string& value, const std::string& error)> done,
                         std::size_t maxUnits = 0);

// ---- hooks into the tab features (empty until they stand) --------------------------

void ConfigurePhase2(Tab* tab);
void Phase2OnRemove(Tab* tab);
void CreateBackground(int win, const std::string& url, TabDone done);
void ExitFullScreen(int win);
void UpdateBackHook();

} // namespace app::tb

namespace app
{

// Accessors for every subsystem. A tab still being created or closing counts
// as absent.
ICoreWebView2* TabCore(const std::string& tabId); // borrowed; throws "없는 탭"
int TabOwner(const std::string& tabId);
bool TabIsBackground(const std::string& tabId);
std::string TabUrl(const std::string& tabId);
std::string ActiveTab(int win);
bool TabIsAgentMode(const std::string& tabId);
bool TabIsPrivate(const std::string& tabId);
bool TabIsShown(const std::string& tabId);
// Until it is answered, `call` fails with "없는 탭" when the tab goes (its
// window closing included); nothing for a tab that is already absent.
void HoldCallForTab(const std::string& tabId, const Call& call);

// Hook lists, appended to by module inits; never removed.
void OnTabCreated(std::function<void(const std::string&)> fn);
void OnTabNavigationCompleted(std::function<void(const std::string&, bool)> fn);
void OnTabClosed(std::function<void(const std::string&)> fn);

void CreateBackgroundTab(const std::string& url, std::function<void(std::string tabId, std::string error)> cb);

void Cdp(const std::string& tabId, const std::string& method, const json& params, tb::CdpDone done,
         tb::CdpAnswer kind = tb::CdpAnswer::kPlain);
void OnCdpEvent(const std::string& tabId, const std::string& event, std::function<void(const json&)> handler);
void ExecIsolated(const std::string& tabId, const std::string& expression,
                  std::function<void(const std::string& value, const std::string& error)> done);
// For a completion of the tab's view that is still to come: `gone` runs when
// the tab is removed first (the closed view never completes), unless the key
// is forgotten before. 0, and `gone` never runs, when there is no such tab.
std::uint64_t WhenTabGoes(const std::string& tabId, std::function<void()> gone);
void ForgetTabGoes(const std::string& tabId, std::uint64_t key);

} // namespace app
