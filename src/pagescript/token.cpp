// The platform app token: a JWT that the map site issues to a signed-in
// browser session. It is fetched by a short script inside a page of the map
// origin, so that the request carries the site's own cookies: in an open map
// tab when there is one, otherwise in a hidden helper view made for the
// purpose and closed again. The last token is kept until shortly before it
// expires; one fetch at a time answers every request waiting for it.
//
// Threading: all state belongs to the UI thread; PlatformToken hops there.
#include "pagescript/token.h"

#include "core/clock.h"
#include "core/com.h"
#include "core/handle.h"
#include "core/runtimejson.h"
#include "core/secret.h"
#include "core/window.h"
#include "pagescript/module.h"
#include "pagescript/tabx.h"
#include "tabs/tabs.h"

#include <WebView2.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

namespace app
{

namespace
{

// Answers token requests from a cache or by running a script in a map page. PlatformToken either
// replies from g_token or queues the caller in g_waiters, and g_fetching admits one FetchToken at
// a time. FetchToken tries an open tab and turns to HelperTokenFetch when no tab suits or the tab
// yields no token. The helper then passes through ControllerReady, HelperProceed and HelperFinish,
// whose flags make late events and time-outs harmless. A fetch has to end in FinishTokenFetch,
// which alone clears g_fetching; a path that missed it would leave later callers queued.
constexpr std::uint32_t kEvalLimitMs = 15000;
// Spans the whole helper run. It exceeds the load and script limits together (12 + 15 = 27
// seconds), which leaves 13 seconds for creating the controller.
constexpr std::uint32_t kHelperLimitMs = 40000;
constexpr std::uint32_t kLoadLimitMs = 12000;
constexpr std::int64_t kFreshForSeconds = 30; // a token with less left is fetched again
// The life assumed for a token whose payload gives no usable exp.
constexpr std::int64_t kDefaultLifeSeconds = 240;
constexpr double kLastSecondOf9999 = 253402300799.0;
constexpr std::size_t kMaxTokenBytes = 8191;
constexpr wchar_t kHelperClass[] = L"ZELTBrowserNativeTokenHelper";
constexpr char kUaSuffix[] = " ZELTBrowser/0.1";
// Handed to the waiters after any failed fetch, a time-out or a missing browser environment
// included.
const char kLoginNeeded[] = "라스벤 로그인이 필요합니다";

using Waiter = std::function<void(const std::string& token, const std::string& error)>;

// One hidden helper view. Shared by the live set, pending callbacks and the
// teardown task; time-out and event handlers hold it weakly.
struct Helper
{
    Ptr<ICoreWebView2Controller> controller;
    Ptr<ICoreWebView2> view;
    // Set when the script stage begins. The navigation event and the load time-out both lead
    // there, and the first one wins.
    bool proceeded = false;
    // Set by the first HelperFinish; later outcomes are ignored, and ControllerReady reads it to
    // recognise a controller that comes too late.
    bool finished = false;
    // Receives the script's raw result, or "" on failure. HelperFinish moves it out, so it runs at
    // most once.
    std::function<void(const std::string& result)> result;
};
using HelperRef = std::shared_ptr<Helper>;
using HelperWeak = std::weak_ptr<Helper>;

std::vector<Waiter> g_waiters;
// True from the first queued request until FinishTokenFetch.
bool g_fetching = false;
std::set<HelperRef> g_helpers; // keeps every helper alive until its teardown

} // namespace

std::string g_token;
// Unix seconds, meaningful only while g_token is not empty.
std::int64_t g_tokenExp = 0;

namespace
{

// Unix seconds on the program's clock, so that tests can let tokens age.
std::int64_t UnixNow()
{
    // The difference between the program's clock and the real one is added to the system time. If
    // a test has moved the program's clock 300 seconds ahead, tokens appear 300 seconds older.
    const auto offset = Now() - Clock::now();
    const auto now =
        std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(offset);
    return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
}

// An empty holder means failure: the cached token and its expiry stay as they were, and only the
// waiters hear of it.
void FinishTokenFetch(const SecretString& fetched)
{
    // Cleared before the callbacks run, so that a waiter which asks for a token again can start a
    // new fetch.
    g_fetching = false;
    // The waiters' copy, zeroed once they have run; the cached one is zeroed
    // before it is replaced.
    std::string token(fetched.view());
    if (!token.empty())
    {
        // Zeroed first, because the assignment may reallocate and release the old buffer with the
        // old token still in it.
        Wipe(g_token);
        g_token.assign(token);
        g_tokenExp = UnixNow() + kDefaultLifeSeconds;
        json payload;
        // Declared after payload and therefore destroyed before it, while the value still exists
        // to be wiped.
        const JsonWipe wipePayload(payload);
        if (tabx::JwtPayload(token, payload) && payload.contains("exp") && payload["exp"].is_number())
        {
            const double exp = payload["exp"].get<double>();
            // The bounds keep the cast to a 64-bit integer defined. An infinite, negative or huge
            // exp leaves the default set above.
            if (std::isfinite(exp) && exp > 0 && exp < kLastSecondOf9999)
                g_tokenExp = static_cast<std::int64_t>(exp);
        }
    }
    // Moved to a local so that a callback which queues another waiter cannot change the vector
    // being walked; the clear gives the moved-from vector a known state.
    std::vector<Waiter> waiters = std::move(g_waiters);
    g_waiters.clear();
    for (const Waiter& w : waiters)
    {
        // Caught per waiter, so that one which throws neither robs the others of their answer nor
        // skips the wipe at the end.
        try
        {
            if (token.empty())
                w("", kLoginNeeded);
            else
                w(token, "");
        }
        catch (const std::exception&)
        {
            Log("platform token callback failed");
        }
    }
    // Waiters were given a reference to this string, so one that keeps the token has to copy it
    // during its call.
    Wipe(token);
}

// Creates the window on first need and again if it has been destroyed. Null when creation fails,
// which HelperTokenFetch turns into a failed fetch.
HWND HelperParent()
{
    // Never shown; kept for the rest of the process.
    static UniqueWindow parent;
    if (parent && IsWindow(parent.get()))
        return parent.get();
    (void)parent.release(); // a window destroyed behind our back is not ours to destroy again
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kHelperClass;
    (void)RegisterClassExW(&wc); // already registered is fine
    // Without WS_VISIBLE the window stays hidden; the extended styles also keep it off the taskbar
    // and from taking the activation.
    parent.reset(CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, kHelperClass, L"", WS_POPUP, 0, 0, 1, 1, nullptr,
                                 nullptr, wc.hInstance, nullptr));
    return parent.get();
}

// The single way out of a helper, for success, failure and time-out alike. The first call decides
// and later ones return at once.
void HelperFinish(const HelperRef& helper, bool ok, const std::string& value)
{
    if (helper->finished)
        return;
    helper->finished = true;
    auto result = std::move(helper->result);
    helper->result = nullptr;
    // Torn down one tick later, never inside a callback of its own view.
    auto teardown = [helper]
    {
        if (helper->controller)
            helper->controller->Close();
        helper->view.reset();
        helper->controller.reset();
        // The lambda's own reference keeps the helper alive to the end of this body. For a helper
        // that failed before it was inserted, the erase does nothing.
        g_helpers.erase(helper);
    };
    // When no timer can be armed, the teardown is deferred by the other route, so the view is
    // still closed and the set still emptied.
    if (!tabx::After(1, teardown))
        tb::Defer(teardown);
    // Both sides lvalues: the value is handed on, not copied.
    static const std::string none;
    if (result)
        result(ok ? value : none);
}

void HelperFail(const HelperRef& helper)
{
    HelperFinish(helper, false, "");
}

// Lets the shared evaluator drive a helper's view. The sender holds the helper weakly, so a
// pending evaluation does not prolong its life; once the view is gone, calls are answered with an
// error.
tabx::CdpSender HelperSender(const HelperWeak& weak)
{
    return [weak](const std::string& method, const json& params, tabx::CdpReply reply)
    {
        const HelperRef helper = weak.lock();
        if (!helper || !helper->view)
            return reply(nullptr, "닫힘");
        // Shared by the completion handler and the path for a failed call below, so that the reply
        // runs once even if both report.
        auto answered = std::make_shared<bool>(false);
        auto answer = [answered, reply](const json& result, const std::string& error)
        {
            if (*answered)
                return;
            *answered = true;
            reply(result, error);
        };
        // The DevTools call takes its parameters as JSON object text, so null is sent as an empty
        // object.
        const std::string body = params.is_null() ? "{}" : Dump(params);
        const HRESULT hr = helper->view->CallDevToolsProtocolMethod(
            W(method).c_str(), W(body).c_str(),
            Handler<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler>(
                [answer](HRESULT status, LPCWSTR text)
                {
                    // The helper shows the map service's page: its answers are measured,
                    // and their depth limited, as a tab's are. They carry the token:
                    // the text and the value are zeroed once the reply has run.
                    if (FAILED(status))
                        answer(nullptr, "CDP 실패");
                    else if (text && wcsnlen(text, tb::kCdpMaxUnits + 1) > tb::kCdpMaxUnits)
                        answer(nullptr, tb::kCdpTooLarge);
                    else
                    {
                        std::string read = U(text);
                        json parsed;
                        // Set up before the parse, so the value is wiped on every way out of this
                        // block, also when the reply throws.
                        const JsonWipe wipe(parsed);
                        parsed = ParseRuntimeSecret(read, tb::kCdpMaxDepth);
                        Wipe(read);
                        // Text that does not parse is answered as an empty object without an
                        // error, so the evaluator judges it by the fields it lacks.
                        if (parsed.is_discarded())
                            parsed = json::object();
                        answer(parsed, "");
                    }
                    return S_OK;
                }));
        if (FAILED(hr))
            answer(nullptr, "CDP 실패");
    };
}

// Reached from the navigation event or the load time-out. It starts the script once, and only if
// the view really is on the map origin.
void HelperProceed(const HelperRef& helper)
{
    if (helper->proceeded || helper->finished)
        return;
    helper->proceeded = true;
    wchar_t* raw = nullptr;
    // The outcome of the navigation is not consulted: the current address alone decides. A view
    // that is still blank or elsewhere ends the helper here.
    if (!helper->view || FAILED(helper->view->get_Source(&raw)) || !tabx::IsPlatformMapUrl(Take(raw)))
        return HelperFail(helper);
    const HelperWeak weak = helper;
    // The callback is weak too: if the helper has been torn down in the meantime, its result was
    // already delivered and this one is dropped.
    tabx::EvalIsolatedWith(HelperSender(weak), "zelt-token", AppTokenScript(), kEvalLimitMs, false,
                           [weak](bool ok, const std::string& value, const std::string& error)
                           {
                               if (!error.empty())
                                   Log("platform token helper: eval failed");
                               if (const HelperRef h = weak.lock())
                                   HelperFinish(h, ok, value);
                           });
}

// Everything the helper's page could do besides loading the map origin is
// refused.
void WireHelper(const HelperRef& helper)
{
    ICoreWebView2* view = helper->view.get();
    const HelperWeak weak = helper;
    // Overwritten by each registration and never used to unregister, since the handlers stay for
    // the life of the view.
    EventRegistrationToken token{};
    view->add_NavigationStarting(Handler<ICoreWebView2NavigationStartingEventHandler>(
                                     [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args)
                                     {
                                         wchar_t* uri = nullptr;
                                         const std::string target =
                                             SUCCEEDED(args->get_Uri(&uri)) ? Take(uri) : Take(nullptr);
                                         // This event is also raised for server redirects, so a
                                         // redirect that leaves the map origin is cancelled as
                                         // well.
                                         if (!tabx::IsPlatformMapUrl(target))
                                             args->put_Cancel(TRUE);
                                         return S_OK;
                                     }),
                                 &token);
    view->add_FrameNavigationStarting(Handler<ICoreWebView2NavigationStartingEventHandler>(
                                          [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args)
                                          {
                                              args->put_Cancel(TRUE);
                                              return S_OK;
                                          }),
                                      &token);
    view->add_NewWindowRequested(Handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                     [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args)
                                     {
                                         // Handled without supplying a window means that no popup
                                         // opens.
                                         args->put_Handled(TRUE);
                                         return S_OK;
                                     }),
                                 &token);
    view->add_PermissionRequested(Handler<ICoreWebView2PermissionRequestedEventHandler>(
                                      [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args)
                                      {
                                          args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
                                          if (const auto args2 = Try<ICoreWebView2PermissionRequestedEventArgs2>(args))
                                              args2->put_Handled(TRUE);
                                          return S_OK;
                                      }),
                                  &token);
    // Downloads, external schemes and certificate errors need newer interfaces. Where the
    // installed runtime lacks one, that handler is left out and the helper works without it.
    if (const auto view4 = Try<ICoreWebView2_4>(view))
        view4->add_DownloadStarting(Handler<ICoreWebView2DownloadStartingEventHandler>(
                                        [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args)
                                        {
                                            args->put_Cancel(TRUE);
                                            args->put_Handled(TRUE);
                                            return S_OK;
                                        }),
                                    &token);
    if (const auto view18 = Try<ICoreWebView2_18>(view))
        view18->add_LaunchingExternalUriScheme(
            Handler<ICoreWebView2LaunchingExternalUriSchemeEventHandler>(
                [](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args)
                {
                    args->put_Cancel(TRUE);
                    return S_OK;
                }),
            &token);
    if (const auto view14 = Try<ICoreWebView2_14>(view))
        view14->add_ServerCertificateErrorDetected(
            Handler<ICoreWebView2ServerCertificateErrorDetectedEventHandler>(
                [](ICoreWebView2*, ICoreWebView2ServerCertificateErrorDetectedEventArgs* args)
                {
                    // The request is ended instead of showing the warning page, where nobody could
                    // answer.
                    args->put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL);
                    return S_OK;
                }),
            &token);
    view->add_NavigationCompleted(Handler<ICoreWebView2NavigationCompletedEventHandler>(
                                      [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*)
                                      {
                                          // Also raised for a failed load, which is therefore
                                          // dealt with at once and not after the load limit.
                                          if (const HelperRef h = weak.lock())
                                              HelperProceed(h);
                                          return S_OK;
                                      }),
                                  &token);
}

// Settings take effect with the next navigation, so this has to run before Navigate. If the
// settings cannot be had, the helper goes on with the defaults.
void LockDown(ICoreWebView2* view)
{
    Ptr<ICoreWebView2Settings> settings;
    if (FAILED(view->get_Settings(settings.put())) || !settings)
        return;
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    // This only bars the user from opening the DevTools window; the protocol calls that
    // HelperSender makes are not affected.
    settings->put_AreDevToolsEnabled(FALSE);
    if (const auto settings4 = Try<ICoreWebView2Settings4>(settings))
    {
        settings4->put_IsPasswordAutosaveEnabled(FALSE);
        settings4->put_IsGeneralAutofillEnabled(FALSE);
    }
    if (const auto settings2 = Try<ICoreWebView2Settings2>(settings))
    {
        wchar_t* raw = nullptr;
        const std::string agent = SUCCEEDED(settings2->get_UserAgent(&raw)) ? Take(raw) : Take(nullptr);
        // The test prevents a second suffix when the agent string already ends with it.
        if (!agent.ends_with(kUaSuffix))
            settings2->put_UserAgent(W(agent + kUaSuffix).c_str());
    }
}

// Runs when the asynchronous creation ends, possibly after the overall time-out. Settings and
// handlers are put in place before Navigate, so that they already govern the first load.
void ControllerReady(const HelperRef& helper, HRESULT result, ICoreWebView2Controller* controller)
{
    if (FAILED(result) || !controller)
    {
        Log("platform token helper: controller failed");
        return HelperFail(helper);
    }
    if (helper->finished)
    {
        // The overall time-out came first: this controller is nobody's.
        controller->Close();
        return;
    }
    helper->controller = Ptr<ICoreWebView2Controller>::Share(controller);
    controller->put_IsVisible(FALSE);
    controller->put_Bounds(RECT{0, 0, 0, 0});
    if (FAILED(controller->get_CoreWebView2(helper->view.put())) || !helper->view)
        return HelperFail(helper);
    LockDown(helper->view.get());
    WireHelper(helper);
    const HelperWeak weak = helper;
    // The time-out does not fail the helper by itself: a page already on the map origin but slow
    // to finish can still run the script. HelperProceed rejects a view that has not got that far.
    if (!tabx::After(kLoadLimitMs,
                     [weak]
                     {
                         const HelperRef h = weak.lock();
                         if (!h || h->proceeded)
                             return;
                         Log("platform token helper: load timeout");
                         HelperProceed(h);
                     }))
        return HelperFail(helper);
    // Only the origin of this document matters. The token script posts to another path and never
    // reads what was loaded here.
    if (FAILED(helper->view->Navigate(W(tabx::PlatformMapOrigin() + "/api/common/app-token/jwks.json").c_str())))
        HelperFail(helper);
}

// The result callback is set before the first exit, so that even a missing environment or parent
// window reaches FinishTokenFetch and frees the waiters.
void HelperTokenFetch()
{
    const HWND parent = HelperParent();
    ICoreWebView2Environment* env = Env(); // borrowed
    auto helper = std::make_shared<Helper>();
    helper->result = [](const std::string& result)
    { FinishTokenFetch(result.empty() ? SecretString() : TokenFromAccountResult(result)); };
    if (!env || !parent)
        return HelperFail(helper);
    // The timers hold the helper weakly, so this entry is what keeps it alive while the page loads
    // and the script runs.
    g_helpers.insert(helper);
    const HelperWeak weak = helper;
    // Armed before the controller is requested, so creation counts against the limit too. If the
    // helper has finished by then, HelperFinish ignores the call.
    if (!tabx::After(kHelperLimitMs,
                     [weak]
                     {
                         if (const HelperRef h = weak.lock())
                             HelperFail(h);
                     }))
        return HelperFail(helper);
    // This handler holds the helper strongly on purpose: the controller may arrive after the
    // teardown has emptied the set, and ControllerReady still needs the finished flag to know that
    // it must close it.
    const HRESULT hr =
        env->CreateCoreWebView2Controller(parent, Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                                                      [helper](HRESULT result, ICoreWebView2Controller* controller)
                                                      {
                                                          ControllerReady(helper, result, controller);
                                                          return S_OK;
                                                      }));
    if (FAILED(hr))
        HelperFail(helper);
}

// Takes the first tab that is not private, is alive and shows the map; without one it goes
// straight to the helper.
void FetchToken()
{
    std::string chosen;
    for (const std::string& id : g_tabs) // byte order: "t10" before "t2"
    {
        if (TabIsPrivate(id) || !tabx::TabAlive(id) || !IsPlatformMapTab(id))
            continue;
        chosen = id;
        break;
    }
    if (chosen.empty())
        return HelperTokenFetch();
    // An isolated world has its own globals, so the page's scripts cannot replace the fetch or
    // JSON that the token script uses.
    tabx::EvalIsolatedSecret(chosen, "zelt-token", AppTokenScript(), kEvalLimitMs, false,
                             [](bool ok, const std::string& value, const std::string& error)
                             {
                                 if (!error.empty())
                                     Log("platform token (tab) failed");
                                 // The answer is zeroed after this callback, so the token is taken
                                 // into its own holder now.
                                 const SecretString token = ok ? TokenFromAccountResult(value) : SecretString();
                                 if (!token.empty())
                                     return FinishTokenFetch(token);
                                 // A tab without a token is not the final word; the helper gets
                                 // its own try. In the worst case a caller waits about 15 + 40 =
                                 // 55 seconds.
                                 HelperTokenFetch();
                             });
}

} // namespace

// The text is built at the first call and the reference stays valid for the rest of the process.
// The inserted values go through JsLiteral, so a quote in one of them cannot end its literal.
const std::string& AppTokenScript()
{
    // Resolves to the JSON text of {s: HTTP status, b: the first 65536
    // characters of the body}; {s: 0, b: ""} off the map origin or on any
    // exception. It never throws.
    static const std::string script =
        "(async()=>{try{const o=" + tabx::JsLiteral(tabx::PlatformMapOrigin()) +
        ";if(location.origin!==o)return JSON.stringify({s:0,b:''});"
        "const r=await fetch(o+'/api/common/app-token',{method:'POST',credentials:'include',"
        "headers:{'Content-Type':'application/json'},body:JSON.stringify({aud:" +
        tabx::JsLiteral(tabx::kPlatformTokenAudience) +
        "})});const t=await r.text();return JSON.stringify({s:r.status,b:t.slice(0,65536)});}"
        "catch(e){return JSON.stringify({s:0,b:''});}})()";
    return script;
}

void PlatformToken(std::function<void(const std::string& token, const std::string& error)> callback)
{
    RunOnUi(
        [callback = std::move(callback)]() mutable
        {
            // A token with 31 seconds left is served from the cache, one with exactly 30 is
            // fetched again. The callback sees the cached string itself and has to copy what it
            // keeps.
            if (!g_token.empty() && g_tokenExp - UnixNow() > kFreshForSeconds)
                return callback(g_token, "");
            // Queued before the fetch starts, because the helper path can fail before FetchToken
            // returns and would then find nobody to answer.
            g_waiters.push_back(std::move(callback));
            if (g_fetching)
                return;
            // Set before the call for the same reason: set afterwards, it would stay true once an
            // immediate failure had already cleared it, and no later fetch would start.
            g_fetching = true;
            FetchToken();
        });
}

// Only the token is kept, in a holder that zeroes it.
SecretString TokenFromAccountResult(const std::string& result)
{
    // Checked on the raw text, so input nested deeper than 64 levels is refused before the parser
    // sees it.
    if (!tabx::JsonDepthOk(result, 64))
        return {};
    json parsed = ParseRuntimeSecret(result);
    const JsonWipe wipe(parsed);
    // A failed parse is not an object and ends here too. The status is compared as a double, so
    // 200 and 200.0 both pass.
    if (!parsed.is_object() || !parsed.contains("s") || !parsed["s"].is_number() || parsed["s"].get<double>() != 200.0)
        return {};
    static const std::string none;
    // A missing or non-text body is searched as empty text, which yields no token.
    const json* body = parsed.contains("b") && parsed["b"].is_string() ? &parsed["b"] : nullptr;
    // Both branches are lvalues, so the body is passed by reference and no unwiped copy of it
    // arises.
    SecretString token = tabx::FindJwt(body ? body->get_ref<const std::string&>() : none);
    // 8191 bytes still pass, 8192 do not. The prefix is how a base64url JSON object normally
    // begins, so other token-shaped strings are refused.
    if (token.empty() || token.size() > kMaxTokenBytes || !token.view().starts_with("eyJ"))
        return {};
    return token;
}

} // namespace app
